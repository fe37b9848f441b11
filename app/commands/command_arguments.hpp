// Decoding of a command's JSON argument object. Every key is required (but
// those a command first checks with `has`); a
// missing key or a value of the wrong type fails the whole call with an error
// that names the key and the command, before the command's body runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "glb/glb.hpp"

namespace quelt_app {

class CommandArguments {
public:
    CommandArguments(std::string command, const quelt_optimizer::Json& args) : command_(std::move(command)), args_(args) {}

    quelt_optimizer::Result<std::string> string(const char* key) const;
    quelt_optimizer::Result<bool> boolean(const char* key) const;
    // Integers or fractions, converted to the nearest 32-bit float.
    quelt_optimizer::Result<float> float32(const char* key) const;
    // Non-negative whole numbers only (no fraction, no sign).
    quelt_optimizer::Result<uint64_t> unsigned64(const char* key) const;
    // An array whose every element is an integer from 0 to 255.
    quelt_optimizer::Result<std::vector<uint8_t>> bytes(const char* key) const;

    // Whether an optional key is given (null counts as not given). Options
    // that came after a command's first version are optional, so that a
    // caller that does not know them gets what it always got.
    bool has(const char* key) const;

private:
    quelt_optimizer::Result<const quelt_optimizer::Json*> value(const char* key) const;
    quelt_optimizer::Error invalid(const char* key, const std::string& why) const;

    std::string command_;
    const quelt_optimizer::Json& args_;
};

}  // namespace quelt_app
