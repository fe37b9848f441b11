// Paths as members of the report and of JSON progress lines.
#pragma once

#include <string>
#include <string_view>

#include "glb/number_text.hpp"

namespace quelt_app {

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A path as a JSON member. A name that is not UTF-8 would come out with its
// odd bytes replaced, so that two such files could not be told apart: the
// raw bytes go beside it, in hex, as `<key>_bytes`.
template <class Object>
void set_path(Object& object, const std::string& key, const std::string& path) {
    object[key] = path;
    if (!quelt_optimizer::is_valid_utf8(path)) object[key + "_bytes"] = hex(path);
}

}  // namespace quelt_app
