#include "glb/file_io.hpp"

#include "glb/file_descriptor.hpp"
#include "glb/huge_pages.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelt_optimizer {

Result<FileBytes> read_file_bytes(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);

    // The size is a hint: files that grow or shrink while read (or report 0,
    // like pipes) are read to their actual end. The spare byte lets a file of
    // the expected size reach end-of-file without growing the buffer.
    size_t capacity = ((S_ISREG(st.st_mode) && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0) + 1;
    FileBytes bytes;
    bytes.data_.reset(new (std::nothrow) uint8_t[capacity]);
    if (!bytes.data_) return os_error(ENOMEM);
    prefer_huge_pages(bytes.data_.get(), capacity);
    for (;;) {
        if (bytes.size_ == capacity) {
            if (capacity > SIZE_MAX / 2) return os_error(ENOMEM);
            std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity * 2]);
            if (!larger) return os_error(ENOMEM);
            std::memcpy(larger.get(), bytes.data_.get(), bytes.size_);
            bytes.data_ = std::move(larger);
            capacity *= 2;
        }
        ssize_t n = ::read(fd.get(), bytes.data_.get() + bytes.size_, capacity - bytes.size_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        bytes.size_ += static_cast<size_t>(n);
    }
    return bytes;
}

}  // namespace quelt_optimizer
