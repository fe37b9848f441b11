// Whole-file reads and writes with the operating system's error text as the
// cause. Internal to the glb module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace quelt_optimizer {

// Reads the whole file. On failure the error's message is the system's text
// ("No such file or directory (os error 2)"); callers wrap it in their own.
Result<std::vector<uint8_t>> read_file_bytes(const std::string& path);

// Creates or truncates `path` and writes `size` bytes in one operation.
Result<void> write_file_bytes(const std::string& path, const uint8_t* data, size_t size);

}  // namespace quelt_optimizer
