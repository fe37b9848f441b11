/*
 * Turns command-line text into checked numbers and settings, and prints errors. Text becomes a
 * JSON value first and is then decoded by the same argument class the app's commands use, after
 * which the range is checked here. The validators wrap these decoders, and the option callbacks
 * decode the text a second time to store it. Those callbacks take the result without testing it,
 * so the limits in a callback and in its validator must stay equal.
 */
#include "cli/arguments.hpp"

#include "app/batch/same_file.hpp"

#include "glb/number_text.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "app/commands/command_arguments.hpp"
#include "cli/commands.hpp"

namespace quelt_cli {
namespace {

using quelt_optimizer::Error;
using quelt_optimizer::Json;
using quelt_optimizer::Result;

// The JSON number the page would send for this text, or null when the text is
// not a number at all.
Json number_json(const std::string& text) {
    // Whole numbers are tried first, because a double cannot hold every integer above 2^53. "7"
    // comes back unsigned, "-7" signed and "1e3" as the double 1000. Text with anything left over,
    // such as "7x", gives null, as do "inf" and "nan".
    if (text.empty()) return nullptr;
    uint64_t whole = 0;
    const char* end = text.data() + text.size();
    if (auto [p, ec] = std::from_chars(text.data(), end, whole); ec == std::errc() && p == end) return whole;
    int64_t negative = 0;
    if (auto [p, ec] = std::from_chars(text.data(), end, negative); ec == std::errc() && p == end) return negative;
    char* stop = nullptr;
    const double d = std::strtod(text.c_str(), &stop);
    if (stop != end || !std::isfinite(d)) return nullptr;
    return d;
}

std::string range_text(double min, double max) {
    std::ostringstream out;
    out << "from " << min << " to " << max;
    return out.str();
}

}  // namespace

Result<uint64_t> decode_count(const std::string& text, uint64_t min, uint64_t max) {
    const Json args = {{"value", number_json(text)}};
    auto value = quelt_app::CommandArguments("cli", args).unsigned64("value");
    // Both limits are allowed values. The failed decode has to be tested first, since the
    // comparisons read the value.
    if (!value || *value < min || *value > max) {
        return Error("expected a whole number " + range_text(double(min), double(max)) + ", got \"" + text + "\"");
    }
    return *value;
}

Result<float> decode_float(const std::string& text, double min, double max) {
    const Json args = {{"value", number_json(text)}};
    auto value = quelt_app::CommandArguments("cli", args).float32("value");
    // NaN would pass both comparisons, so it needs the finite test. The limits are compared with
    // the value after it has become a float.
    if (!value || !std::isfinite(*value) || *value < min || *value > max) {
        return Error("expected a number " + range_text(min, max) + ", got \"" + text + "\"");
    }
    return *value;
}

CLI::Validator count_in(uint64_t min, uint64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            // CLI11 takes an empty string as a pass and anything else as the message to show. The
            // limits are captured by value, because the validator is used long after this call has
            // returned.
            auto v = decode_count(text, min, max);
            return v ? std::string() : v.error().message();
        },
        "INT in [" + std::to_string(min) + ", " + std::to_string(max) + "]");
}

CLI::Validator float_in(double min, double max) {
    // A stream writes 180 where std::to_string would write 180.000000 into the help.
    std::ostringstream description;
    description << "NUMBER in [" << min << ", " << max << "]";
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            auto v = decode_float(text, min, max);
            return v ? std::string() : v.error().message();
        },
        description.str());
}

std::optional<std::string> same_file_refusal(const std::string& input, const std::string& output) {
    // No value means the output may be written, so this has to be asked before OUTPUT is opened.
    if (!quelt_app::same_file(input, output)) return std::nullopt;
    return "OUTPUT " + output + " is the input file " + input + "; writing it would destroy the input";
}

// Makes control characters visible, so that a file name or message cannot move the cursor or
// recolour the terminal. An escape byte becomes the four characters \x1b, while other text,
// accented letters included, passes through unchanged.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as U+0080 to U+009F, two bytes in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c1) {
            // Steps over the second byte too: the pair C2 9B becomes the single escape \x9b.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[++i]));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The line break is added after the escaping, so an error always takes one line, even when its
// text contains breaks.
void print_error(const Error& error) { std::cerr << printable(error.describe()) << "\n"; }

// Returns the exit code, so a command can report and leave in one statement.
int usage_error(const std::string& why) {
    std::cerr << "error: " << printable(why) << "\n";
    return kExitUsage;
}

void add_import_options(CLI::App& command, quelt_optimizer::ImportOptions& options) {
    // The callbacks keep a reference to options, which therefore has to live until parsing is
    // over. CLI11 runs the check before the callback, so the decode inside it cannot fail.
    command
        .add_option_function<std::string>(
            "--max-vertices",
            [&options](const std::string& text) { options.max_vertices = *decode_count(text, 1, UINT32_MAX); },
            "Largest number of vertices a model may expand to: a 3MF build through its components, an OBJ or "
            "text STL with every face corner its own vertex")
        ->check(count_in(1, UINT32_MAX))
        ->default_str(std::to_string(quelt_optimizer::ImportOptions{}.max_vertices));
    command.add_flag("--weld", options.weld,
                     "Merge vertices whose attributes are all equal into one indexed vertex (changes nothing visible)");
    // A flag with a value, so that "--smooth-normals in.obj out.glb" keeps
    // its paths: the angle is only ever given as --smooth-normals=ANGLE.
    // A bare flag reads as "true", which stands for the common angle.
    auto angle = std::make_shared<std::string>();
    const std::string default_angle = quelt_optimizer::shortest_text(quelt_optimizer::kDefaultSmoothNormalsDegrees);
    const CLI::Validator bare_means_default([default_angle](std::string& text) {
        // Runs ahead of the range check, which would refuse the word "true".
        if (text == "true") text = default_angle;
        return std::string();
    }, "");
    // The string is shared because parsing writes to it after this function has returned; the last
    // lambda holds it alive.
    command
        .add_flag(
            "--smooth-normals", *angle,
            "Compute normals from the geometry, replacing stored ones; edges whose faces meet at more than "
            "ANGLE degrees (" + default_angle + " when not given, 0 to 180) stay sharp. Implies --weld")
        ->transform(bare_means_default)
        ->check(float_in(0, 180))
        ->option_text("[=ANGLE]")
        ->each([&options, angle](const std::string& text) {
            // Reached only after the rewrite and the check. A bare flag arrives here as the
            // default angle, and --smooth-normals=45 stores 45.
            options.smooth_normals_degrees = *decode_float(text, 0, 180);
        });
}

void add_compress_options(CLI::App& command, quelt_optimizer::CompressionSettings& settings) {
    // Kept so that --compress-bits can refer to it below. The callback relies on the list of names
    // in the check: a name added there must also be known to codec_named.
    CLI::Option* codec =
        command
            .add_option_function<std::string>(
                "--compress",
                [&settings](const std::string& name) { settings.codec = *quelt_optimizer::codec_named(name); },
                "Store the written meshes compressed: meshopt (quantized, with EXT_meshopt_compression) or draco "
                "(KHR_draco_mesh_compression); vertex colours keep every bit")
            ->check(CLI::IsMember({"meshopt", "draco"}));
    // Giving the bits without --compress is refused at parsing, since they would have no codec to
    // act on.
    command
        .add_option_function<std::string>(
            "--compress-bits",
            [&settings](const std::string& text) {
                settings.position_bits = static_cast<int>(
                    *decode_count(text, quelt_optimizer::kMinPositionBits, quelt_optimizer::kMaxPositionBits));
            },
            "Bits of the position grid over the model's largest extent")
        ->check(count_in(quelt_optimizer::kMinPositionBits, quelt_optimizer::kMaxPositionBits))
        ->default_str(std::to_string(quelt_optimizer::CompressionSettings{}.position_bits))
        ->needs(codec);
}

}  // namespace quelt_cli
