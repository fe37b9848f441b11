#include "app/shell/file_access.hpp"

#include <system_error>

namespace quelt_shell {
namespace fs = std::filesystem;

namespace {

// Whether `path` is `root` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

void FileAccessList::allow_file(const fs::path& path) {
    if (!path.is_absolute()) return;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    std::lock_guard lock(mutex_);
    files_.insert(path.lexically_normal());
    if (!ec) files_.insert(resolved);
}

bool FileAccessList::inside_temp_dir(const fs::path& resolved) const {
    // A temporary folder that is itself a link could point anywhere: trust
    // it only as a real directory.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(temp_dir_, ec);
    if (ec || !fs::is_directory(status)) return false;
    const fs::path root = fs::weakly_canonical(temp_dir_, ec);
    if (ec) return false;
    return resolved != root && within(resolved, root);
}

FileAccess FileAccessList::check(const std::string& text) const {
    // A NUL byte would cut the path short in every system call.
    if (text.find('\0') != std::string::npos) return FileAccess::Forbidden;
    const fs::path path(text);
    if (!path.is_absolute()) return FileAccess::Forbidden;

    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return FileAccess::Forbidden;

    bool allowed = inside_temp_dir(resolved);
    if (!allowed) {
        std::lock_guard lock(mutex_);
        allowed = files_.count(resolved) != 0;
    }
    if (!allowed) return FileAccess::Forbidden;
    return fs::is_regular_file(resolved, ec) ? FileAccess::Allowed : FileAccess::Missing;
}

}  // namespace quelt_shell
