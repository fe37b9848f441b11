// The command line's batch form, shared by convert, bake and simplify:
//   COMMAND INPUT OUTPUT.glb                  one file, as always
//   COMMAND INPUT... --out-dir DIR [options]  files and folders
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/batch/batch_run.hpp"
#include "cli/batch_progress.hpp"

namespace quelt_cli {

using quelt_app::BatchCommand;
using quelt_app::BatchSettings;

struct BatchOptions {
    std::vector<std::string> paths;
    std::string out_dir;
    bool recursive = false;
    bool skip_existing = false;
    std::string jobs;
    std::string shard;
    std::string report;
    std::string progress = "auto";
};

// The positional paths and the batch options. `with_progress` adds
// --progress (bake has its own already).
void add_batch_options(CLI::App& command, BatchOptions& options, bool with_progress);

// The progress mode an option value asks for.
ProgressMode progress_mode(const std::string& value);

// With --out-dir, plans and runs the batch and answers its exit status;
// without it, checks that the paths are INPUT OUTPUT and answers nothing
// (or a usage error's status).
std::optional<int> run_if_batch(const CLI::App& command, const BatchOptions& options, BatchSettings settings);

}  // namespace quelt_cli
