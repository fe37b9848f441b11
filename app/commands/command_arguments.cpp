/*
 * Looks up a command's arguments one at a time and converts them to C++ types. Each typed reader
 * finds its key through `value` and checks the JSON kind before converting, so a mismatch becomes
 * an error and not an exception. The errors come from `invalid`, which gives them one wording.
 */
#include "app/commands/command_arguments.hpp"

#include <cmath>
#include <limits>

namespace quelt_app {

using quelt_optimizer::Error;
using quelt_optimizer::Json;
using quelt_optimizer::Result;

Error CommandArguments::invalid(const char* key, const std::string& why) const {
    return Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

// The pointer leads into the caller's JSON, which this object holds only by reference, so it must
// not outlive that JSON. A null value counts as found here and then fails the reader's kind check.
Result<const Json*> CommandArguments::value(const char* key) const {
    if (!args_.is_object()) return invalid(key, "the arguments are not an object");
    auto it = args_.find(key);
    if (it == args_.end()) return invalid(key, "missing required key " + std::string(key));
    return &*it;
}

Result<std::string> CommandArguments::string(const char* key) const {
    auto v = value(key);
    if (!v) return v.take_error();
    if (!(*v)->is_string()) return invalid(key, "expected a string");
    return (*v)->get<std::string>();
}

bool CommandArguments::has(const char* key) const {
    if (!args_.is_object()) return false;
    auto it = args_.find(key);
    return it != args_.end() && !it->is_null();
}

Result<bool> CommandArguments::boolean(const char* key) const {
    auto v = value(key);
    if (!v) return v.take_error();
    if (!(*v)->is_boolean()) return invalid(key, "expected a boolean");
    return (*v)->get<bool>();
}

Result<float> CommandArguments::float32(const char* key) const {
    auto v = value(key);
    if (!v) return v.take_error();
    if (!(*v)->is_number()) return invalid(key, "expected a number");
    const double d = (*v)->get<double>();
    // Beyond the float range the conversion is undefined; round to nearest
    // by hand there: up to half an ulp above the largest float stays finite.
    constexpr double kLimit = 3.4028235677973366e38;  // FLT_MAX + half an ulp
    // A number such as 1e39 becomes infinity and not an error, so a caller that needs a range must
    // check it.
    if (d >= kLimit) return std::numeric_limits<float>::infinity();
    if (d <= -kLimit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

Result<uint64_t> CommandArguments::unsigned64(const char* key) const {
    auto v = value(key);
    if (!v) return v.take_error();
    if ((*v)->is_number_unsigned()) return (*v)->get<uint64_t>();
    // A Json built from a C++ int is stored as signed even when it is 16, so the unsigned test
    // alone would refuse it.
    if ((*v)->is_number_integer() && (*v)->get<int64_t>() >= 0) return static_cast<uint64_t>((*v)->get<int64_t>());
    return invalid(key, "expected a non-negative whole number");
}

Result<std::vector<uint8_t>> CommandArguments::bytes(const char* key) const {
    auto v = value(key);
    if (!v) return v.take_error();
    if (!(*v)->is_array()) return invalid(key, "expected an array of bytes");
    std::vector<uint8_t> out;
    out.reserve((*v)->size());
    for (const Json& element : **v) {
        // 256 means "not a byte": a string, a fraction or a negative number leaves it in place and
        // fails the test below.
        uint64_t b = 256;
        if (element.is_number_unsigned()) b = element.get<uint64_t>();
        if (element.is_number_integer() && element.get<int64_t>() >= 0) b = static_cast<uint64_t>(element.get<int64_t>());
        if (b > 255) return invalid(key, "expected integers from 0 to 255");
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

}  // namespace quelt_app
