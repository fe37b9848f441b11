#include "glb/file_io.hpp"

#include "glb/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace quelt_optimizer {
namespace {

// Removes a named new file unless it was handed over to the target.
class PendingName {
public:
    ~PendingName() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    void set(std::string name) { name_ = std::move(name); }
    void release() { name_.clear(); }

private:
    std::string name_;
};

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name beside the target that no other writer picks by chance.
std::string new_name_beside(const std::string& folder, const std::string& name) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        r = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(r));
    // Keep the name within the usual 255-byte limit however long the target's is.
    return folder + "/." + name.substr(0, 200) + "." + suffix + ".part";
}

// The process's umask, read without changing it (umask() would race with
// files created on other threads).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

// Writes the pieces in order with as few system calls as the kernel allows;
// a short write resumes where it stopped.
bool write_all(int fd, std::span<const std::span<const uint8_t>> pieces) {
    std::vector<iovec> pending;
    for (const auto& piece : pieces) {
        if (!piece.empty()) pending.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
    }
    size_t first = 0;
    while (first < pending.size()) {
        const int count = static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pending.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
        if (left > 0) {
            pending[first].iov_base = static_cast<uint8_t*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace

Result<void> write_file_atomically(const std::string& path, std::span<const uint8_t> bytes, FileMode mode) {
    const std::span<const uint8_t> pieces[] = {bytes};
    return write_file_atomically(path, pieces, mode);
}

Result<void> write_file_atomically(const std::string& path, std::span<const std::span<const uint8_t>> pieces,
                                   FileMode mode) {
    if (path.empty() || path.find('\0') != std::string::npos) return os_error(ENOENT);
    if (path.back() == '/') return os_error(EISDIR);
    const std::string folder = folder_of(path);
    const std::string name = name_of(path);

    mode_t permissions = 0600;
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    if (mode != FileMode::Private) {
        const mode_t fresh = (mode == FileMode::Executable ? 0777 : 0666) & ~current_umask();
        permissions = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : fresh;
    }

    // An unnamed file first: nothing is left behind if the process dies
    // before the data is complete. Some file systems cannot make one.
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool unnamed = fd.get() >= 0;
    PendingName pending;
    std::string new_name;
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return os_error(errno);
        for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
            new_name = new_name_beside(folder, name);
            fd.reset(::open(new_name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.get() < 0 && errno != EEXIST) return os_error(errno);
        }
        if (fd.get() < 0) return os_error(EEXIST);
        pending.set(new_name);
    }

    if (!write_all(fd.get(), pieces)) return os_error(errno);
    if (::fchmod(fd.get(), permissions) != 0) return os_error(errno);
    if (mode != FileMode::Private && ::fsync(fd.get()) != 0) return os_error(errno);

    if (unnamed) {
        // A name is needed for the rename; linking through /proc is the
        // unprivileged way to give an unnamed file one.
        const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        bool linked = false;
        for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
            new_name = new_name_beside(folder, name);
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, new_name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST) return os_error(errno);
        }
        if (!linked) return os_error(EEXIST);
        pending.set(new_name);
    }
    if (fd.close_now() != 0) return os_error(errno);

    if (::rename(new_name.c_str(), path.c_str()) != 0) return os_error(errno);
    pending.release();

    // The rename must reach the disk too. The new file is in place by now,
    // so a folder that cannot be flushed is not a failed write.
    if (mode == FileMode::Private) return {};
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace quelt_optimizer
