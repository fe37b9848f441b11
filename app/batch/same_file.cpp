/*
 * Compares two paths by device and inode when both can be looked up, so links to one file match,
 * and otherwise by their resolved form, where an empty one matches nothing.
 */
#include "app/batch/same_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace quelt_app {

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path rb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ra.empty() && ra == rb;
}

}  // namespace quelt_app
