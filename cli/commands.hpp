// Subcommands of quelt-ao-baker-cli. Each registers itself on the CLI11 app
// and returns the exit status through the `run` callback it stores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/commands/option_bounds.hpp"
#include "compression/compressed_meshes.hpp"
#include "glb/glb.hpp"

namespace quelt_cli {

// Exit statuses shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// The bake's bounds, shared with the Python module.
using quelt_app::kMaxIntensity;
using quelt_app::kMaxRadius;
using quelt_app::kMaxRays;
using quelt_app::kMinRadius;

using CommandRunner = std::function<int()>;

// Prints "error: <why>" and answers the usage status.
int usage_error(const std::string& why);

// --max-vertices (the budget of an instanced 3MF build), --weld and
// --smooth-normals[=ANGLE].
void add_import_options(CLI::App& command, quelt_optimizer::ImportOptions& options);

// --compress meshopt|draco and --compress-bits N (which needs --compress).
void add_compress_options(CLI::App& command, quelt_optimizer::CompressionSettings& settings);

// `convert INPUT OUTPUT.glb`: read any supported model, write it as GLB.
CommandRunner add_convert_command(CLI::App& app);

// `bake INPUT OUTPUT.glb [--rays N ...]`: bake AO into vertex colours.
CommandRunner add_bake_command(CLI::App& app);

// `simplify INPUT OUTPUT.glb [--ratio R] [--algorithm quadric|meshopt]`.
CommandRunner add_simplify_command(CLI::App& app);

// `strip INPUT.glb OUTPUT.glb`: the texture-stripping export.
CommandRunner add_strip_command(CLI::App& app);

}  // namespace quelt_cli
