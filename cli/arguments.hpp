// Checks of the command line's arguments beyond their syntax: numbers
// decoded by the command layer's own rules and kept within sane bounds, and
// an OUTPUT that must not be the INPUT it replaces.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace quelt_cli {

// A whole number from `min` to `max`, read as the page's JSON number would
// be ("-1" and "2.5" are refused, never wrapped or truncated).
quelt_optimizer::Result<uint64_t> decode_count(const std::string& text, uint64_t min, uint64_t max);

// A finite number from `min` to `max`, rounded to the nearest 32-bit float
// as the command layer does.
quelt_optimizer::Result<float> decode_float(const std::string& text, double min, double max);

// CLI11 validators over the two decoders, so that a bad value is a usage
// error (status 2) before anything runs.
CLI::Validator count_in(uint64_t min, uint64_t max);
CLI::Validator float_in(double min, double max);

// Why `output` may not be written, when it names the same file as `input`.
std::optional<std::string> same_file_refusal(const std::string& input, const std::string& output);

// `text` for a terminal: control characters (C0, DEL, C1) shown as \xNN, so
// that a file's name cannot move the cursor or retitle the window.
std::string printable(std::string_view text);

// Prints `error` with its whole chain of causes.
void print_error(const quelt_optimizer::Error& error);

}  // namespace quelt_cli
