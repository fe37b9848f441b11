/*
 * Keeps each running window's temporary files in a locked folder below a per-user root. A caller
 * passes the root through prepare_user_temp_root before WindowFolder::claim, which does not repeat
 * the owner and mode checks. The sign of a living window is a flock on its folder: the kernel
 * drops it when the descriptor closes, even after a crash, so a free lock marks a folder as left
 * over.
 */
#include "app/commands/temp_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Error;
using quelt_optimizer::Result;

constexpr char kWindowPrefix[] = "window-";

Error os_error(const std::string& what) {
    // Copied first, because the calls below may change errno.
    const int code = errno;
    return Error(what, Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller. The -1 left behind keeps the destructor from closing it,
    // which would also drop its lock.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Error unsafe(const fs::path& root, const std::string& why) {
    return Error("The temporary folder " + root.string() + " is not safe to use: " + why +
                 ". Remove it, or point TMPDIR at a folder of your own, and start again.");
}

// Subfolders of windows that have ended: their lock is free.
void remove_ended_windows(const fs::path& root) {
    std::error_code ec;
    // If the root cannot be listed, ec is set and the loop has no entries.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kWindowPrefix, 0) != 0) continue;
        // With these flags a link fails with ENOTDIR or ELOOP, depending on the system, so both
        // codes are handled below.
        Descriptor folder(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) {
            // Not a folder (a stray file or link of that name): nothing of a
            // window, so it goes without following it.
            if (errno == ENOTDIR || errno == ELOOP) fs::remove(entry.path(), ec);
            continue;
        }
        // LOCK_NB makes a held lock fail at once; a waiting call would block this start until the
        // other window closes.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running window's
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

// The effective user id keeps users apart, and it is the id that prepare_user_temp_root compares
// with the owner.
fs::path user_temp_root() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    return base / ("quelt-ao-baker-" + std::to_string(::geteuid()));
}

Result<void> prepare_user_temp_root(const fs::path& root) {
    // An existing entry is no failure here: whatever it is, the checks below judge it.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        return os_error("Failed to create the temporary folder " + root.string());
    }
    struct stat st {};
    // lstat describes the entry itself; stat would follow a link, and the link check could never
    // match.
    if (::lstat(root.c_str(), &st) != 0) return os_error("Failed to inspect the temporary folder " + root.string());
    if (S_ISLNK(st.st_mode)) return unsafe(root, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return unsafe(root, "it is not a folder");
    if (st.st_uid != ::geteuid()) {
        return unsafe(root, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    }
    // 077 masks the bits of group and others: 0755 leaves 055 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return unsafe(root, std::string("other users have access to it (mode ") + mode + ")");
    }
    return {};
}

Result<WindowFolder> WindowFolder::claim(const fs::path& root) {
    // Cleaning and claiming happen under the root's lock, so that no window
    // removes a subfolder that another is about to lock.
    Descriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root_fd.get() < 0) return os_error("Failed to open the temporary folder " + root.string());
    // Without LOCK_NB a second window waits here until the first has finished claiming. Every
    // return closes root_fd and so frees the lock.
    if (::flock(root_fd.get(), LOCK_EX) != 0) return os_error("Failed to lock the temporary folder " + root.string());

    remove_ended_windows(root);

    std::string pattern = (root / (std::string(kWindowPrefix) + "XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 and writes its name over the X's, so pattern is
    // the real path from here on.
    if (::mkdtemp(pattern.data()) == nullptr) return os_error("Failed to create a folder in " + root.string());
    Descriptor folder(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        // The error is built before the removal, which may change errno.
        Error e = os_error("Failed to lock " + pattern);
        std::error_code ec;
        fs::remove(pattern, ec);
        return e;
    }
    return WindowFolder(fs::path(pattern), folder.release());
}

// The moved-from object holds -1, so its destructor does not close the descriptor and end the new
// owner's lock.
WindowFolder::WindowFolder(WindowFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

WindowFolder::~WindowFolder() {
    // The files stay for drags that are still being read; the next start
    // cleans them up once this lock is gone.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace quelt_app
