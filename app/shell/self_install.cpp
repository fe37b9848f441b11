#include "app/shell/self_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quelt_shell {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::Result;

Error os_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();

    // An updated program must stay runnable: keep the old file's mode, or
    // make a new one executable for its owner and readable for all.
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Error("the install target is not a regular file");
        mode = st.st_mode & 07777;
    }

    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return os_error("cannot create the new file beside " + target.string());

    auto fail = [&](const std::string& what) {
        Error e = os_error(what);
        ::close(fd);
        ::unlink(temp.c_str());
        return e;
    };
    if (!write_all(fd, bytes)) return fail("cannot write the new file");
    if (::fchmod(fd, mode) != 0) return fail("cannot set the new file's permissions");
    if (::fsync(fd) != 0) return fail("cannot flush the new file");
    if (::close(fd) != 0) {
        Error e = os_error("cannot close the new file");
        ::unlink(temp.c_str());
        return e;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        Error e = os_error("cannot replace " + target.string());
        ::unlink(temp.c_str());
        return e;
    }
    // The rename itself must reach the disk too; failing here leaves the new
    // file in place, so it is not reported as a failed install.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace quelt_shell
