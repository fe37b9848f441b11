#include "app/commands/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <system_error>

namespace quelt_app {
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

bool FileAccessList::is_result(const std::string& text) const {
    if (text.find('\0') != std::string::npos) return false;
    const fs::path path(text);
    if (!path.is_absolute()) return false;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return !ec && inside_temp_dir(resolved) && fs::is_regular_file(resolved, ec);
}

void FileAccessList::allow_output(const fs::path& path) {
    if (!path.is_absolute()) return;
    std::lock_guard lock(mutex_);
    outputs_.insert(path.lexically_normal());
}

bool FileAccessList::may_write(const std::string& text) const {
    if (text.find('\0') != std::string::npos) return false;
    const fs::path path(text);
    if (!path.is_absolute()) return false;
    std::lock_guard lock(mutex_);
    return outputs_.count(path.lexically_normal()) != 0;
}

FileAccessList::Opened FileAccessList::open_for_page(const std::string& text) const {
    const FileAccess access = check(text);
    if (access == FileAccess::Forbidden) return {403, -1};
    if (access == FileAccess::Missing) return {404, -1};
    std::error_code ec;
    const fs::path resolved = fs::canonical(text, ec);
    if (ec) return {404, -1};
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {404, -1};
    // What was opened must be what was checked: a folder on the way that was
    // swapped for a link in between would lead elsewhere.
    char opened[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), opened, sizeof opened);
    struct stat st {};
    if (n <= 0 || static_cast<size_t>(n) >= sizeof opened || fs::path(std::string(opened, size_t(n))) != resolved ||
        ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || check(resolved.string()) != FileAccess::Allowed) {
        ::close(fd);
        return {403, -1};
    }
    // Reads block from here on, as a plain file's do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {200, fd};
}

}  // namespace quelt_app
