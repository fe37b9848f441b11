// An owned file descriptor and the system's error text, for the glb
// module's file reading and writing and for the front ends that open
// folders themselves (the batch runner's output folders).
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

#include "error/error.hpp"

namespace quelt_optimizer {

// "No such file or directory (os error 2)".
inline Error os_error(int code) {
    return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

// Closes the descriptor on every exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and answers close's result, for writes where closing can fail.
    int close_now() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace quelt_optimizer
