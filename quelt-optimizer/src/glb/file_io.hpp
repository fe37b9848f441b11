// Reading a whole file, and the one way this program writes a file.
//
// The bytes go to a new file in the target's folder, reach the disk, and only
// then replace the target with one rename. Whatever happens on the way (a
// full disk, a missing permission, the process killed mid-write), the target
// holds either its old bytes or all of the new ones, never part of them. On
// Linux the new file has no name until it is complete, so a killed process
// leaves nothing behind either.
//
// The target itself is never followed: when it is a symbolic link, the link
// is replaced by the new file, and the file the link pointed to is untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace quelt_optimizer {

// The bytes of a whole file, read into memory that is not zero-filled first
// (a large model is read once, not cleared and then read). The file is read,
// not mapped: a file that another program shortens meanwhile must not be able
// to fault the reader.
class FileBytes {
public:
    FileBytes() = default;
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    operator std::span<const uint8_t>() const { return {data_.get(), size_}; }

private:
    friend Result<FileBytes> read_file_bytes(const std::string& path);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// Reads the whole file. On failure the error's message is the system's text
// ("No such file or directory (os error 2)"); callers wrap it in their own.
Result<FileBytes> read_file_bytes(const std::string& path);

enum class FileMode {
    // An existing target keeps its permission bits; a new file gets 0666
    // less the process's umask, as any program's new file would.
    Shared,
    // Owner-only (0600) whatever the target had: the temporary folder's files.
    // They are not forced to the disk: the folder of a window that has ended
    // is removed at the next start whatever state it is in, and waiting for
    // the disk would hold up every model the window shows (a second or more
    // for a large one). Other programs still never see a partial file.
    Private,
    // Like Shared with 0777: a program that must stay runnable.
    Executable,
};

// Writes `bytes` to `path` as described above. On failure the message is the
// system's reason ("Permission denied (os error 13)"); callers put their own
// text in front ("Failed to write out.glb").
Result<void> write_file_atomically(const std::string& path, std::span<const uint8_t> bytes,
                                   FileMode mode = FileMode::Shared);

// The same with the file's bytes given as consecutive pieces, written with
// one gathering call so that a large file is never assembled in memory.
Result<void> write_file_atomically(const std::string& path, std::span<const std::span<const uint8_t>> pieces,
                                   FileMode mode = FileMode::Shared);

}  // namespace quelt_optimizer
