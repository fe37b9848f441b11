/*
 * Turns Python objects into bounded C++ values by wrapping each number in a one-entry JSON object
 * and decoding it with CommandArguments. number_json() settles the type, then whole_number() and
 * number() check the range, so a wrong kind raises TypeError before any bound is looked at.
 * model_options() and compression_options() build their structs from these helpers. They read
 * Python objects, so the calling thread must hold the interpreter lock.
 */
#include "python/keyword_values.hpp"

#include <sstream>

#include "app/commands/command_arguments.hpp"

namespace quelt_python {
namespace {

namespace py = pybind11;
using quelt_optimizer::Json;

std::string range_text(double min, double max) {
    std::ostringstream out;
    out << "from " << min << " to " << max;
    return out.str();
}

// The JSON number the page would send for this value; a bool or anything
// that is not a number is a TypeError naming the argument.
Json number_json(const char* name, const py::object& value) {
    // bool is a subclass of int in Python, so this test has to come before the int branch, or True
    // would pass as 1.
    if (py::isinstance<py::bool_>(value)) throw py::type_error(std::string(name) + " must be a number, not a bool");
    if (py::isinstance<py::int_>(value)) {
        const py::int_ i = value;
        // The sign picks the 64-bit type: 2**63 fits only the unsigned one. An int too large for
        // either becomes a huge float of the same sign, so the caller's range check refuses it.
        if (py::int_(0) <= i) {
            try {
                return value.cast<uint64_t>();
            } catch (const py::cast_error&) {
                return Json(1e300);  // beyond every bound
            }
        }
        try {
            return value.cast<int64_t>();
        } catch (const py::cast_error&) {
            return Json(-1e300);
        }
    }
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    // NumPy scalars and the like: anything Python can take as a float.
    if (py::hasattr(value, "__index__")) return number_json(name, py::int_(value));
    // Comes after __index__ because NumPy integers have both methods, and a double would round
    // those above 2**53.
    if (py::hasattr(value, "__float__")) return py::float_(value).cast<double>();
    throw py::type_error(std::string(name) + " must be a number, not " + std::string(py::str(value.get_type().attr("__name__"))));
}

}  // namespace

uint64_t whole_number(const char* name, const py::object& value, uint64_t min, uint64_t max) {
    const Json args = {{"value", number_json(name, value)}};
    auto decoded = quelt_app::CommandArguments(name, args).unsigned64("value");
    // Both bounds are inclusive. The message quotes the caller's object, so 2**70 is shown as
    // given and not as 1e300.
    if (!decoded || *decoded < min || *decoded > max) {
        throw py::value_error(std::string(name) + ": expected a whole number " + range_text(double(min), double(max)) +
                              ", got " + std::string(py::repr(value)));
    }
    return *decoded;
}

float number(const char* name, const py::object& value, double min, double max) {
    const Json args = {{"value", number_json(name, value)}};
    auto decoded = quelt_app::CommandArguments(name, args).float32("value");
    // NaN compares false with both bounds, so it needs the isfinite() test.
    if (!decoded || !std::isfinite(*decoded) || *decoded < min || *decoded > max) {
        throw py::value_error(std::string(name) + ": expected a number " + range_text(min, max) + ", got " +
                              std::string(py::repr(value)));
    }
    return *decoded;
}

bool flag(const char* name, const py::object& value) {
    if (!py::isinstance<py::bool_>(value)) {
        throw py::type_error(std::string(name) + " must be True or False, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    }
    return value.cast<bool>();
}

quelt_optimizer::ImportOptions model_options(const py::object& max_vertices, const py::object& weld,
                                             const py::object& smooth_normals) {
    quelt_optimizer::ImportOptions options;
    options.max_vertices = whole_number("max_vertices", max_vertices, 1, UINT32_MAX);
    options.weld = flag("weld", weld);
    // Only None and False mean off. The number 0 is not a bool, so it goes on to number() and
    // becomes an angle of 0 degrees.
    if (smooth_normals.is_none() || (py::isinstance<py::bool_>(smooth_normals) && !smooth_normals.cast<bool>())) {
        return options;
    }
    options.smooth_normals_degrees = py::isinstance<py::bool_>(smooth_normals)
                                         ? quelt_optimizer::kDefaultSmoothNormalsDegrees
                                         : number("smooth_normals", smooth_normals, 0, 180);
    return options;
}

quelt_optimizer::CompressionSettings compression_options(const py::object& compress, const py::object& compress_bits) {
    quelt_optimizer::CompressionSettings settings;
    // None keeps the default codec, yet compress_bits is still checked below.
    if (!compress.is_none()) {
        if (!py::isinstance<py::str>(compress)) {
            throw py::type_error("compress must be a str or None, not " +
                                 std::string(py::str(compress.get_type().attr("__name__"))));
        }
        auto codec = quelt_optimizer::codec_named(compress.cast<std::string>());
        if (!codec) throw py::value_error("compress: expected \"meshopt\" or \"draco\", got " + std::string(py::repr(compress)));
        settings.codec = *codec;
    }
    settings.position_bits = static_cast<int>(
        whole_number("compress_bits", compress_bits, quelt_optimizer::kMinPositionBits, quelt_optimizer::kMaxPositionBits));
    return settings;
}

}  // namespace quelt_python
