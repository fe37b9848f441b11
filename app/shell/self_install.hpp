// Replacing the application's executable with a verified update. The new
// bytes go to a temporary file beside the target, reach the disk (fsync),
// take over the target's permissions and then replace it with one rename, so
// a crash or a full disk leaves either the old or the new program, never a
// torn one. The running process keeps its old image until it exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "error/error.hpp"

namespace quelt_shell {

quelt_optimizer::Result<void> replace_file_atomically(const std::filesystem::path& target,
                                                      std::span<const uint8_t> bytes);

}  // namespace quelt_shell
