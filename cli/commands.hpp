// Subcommands of quelt-ao-baker-cli. Each registers itself on the CLI11 app
// and returns the exit status through the `run` callback it stores.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace quelt_cli {

// Exit statuses shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

using CommandRunner = std::function<int()>;

// `convert INPUT OUTPUT.glb`: read any supported model, write it as GLB.
CommandRunner add_convert_command(CLI::App& app);

// `bake INPUT OUTPUT.glb [--rays N ...]`: bake AO into vertex colours.
CommandRunner add_bake_command(CLI::App& app);

// `simplify INPUT OUTPUT.glb [--ratio R] [--algorithm quadric|meshopt]`.
CommandRunner add_simplify_command(CLI::App& app);

// `strip INPUT.glb OUTPUT.glb`: the texture-stripping export.
CommandRunner add_strip_command(CLI::App& app);

}  // namespace quelt_cli
