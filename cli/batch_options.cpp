/*
 * Declares the options shared by the batch-capable commands and decides from --out-dir which form
 * was meant. Without it, run_if_batch only checks the arguments and lets the caller process one
 * file. With it, the function plans the inputs, prepares the destinations, and runs the batch to
 * its exit status. Option texts are checked while parsing and decoded again here.
 */
#include "cli/batch_options.hpp"

#include <unistd.h>

#include <iostream>

#include "cli/arguments.hpp"
#include "cli/commands.hpp"
#include "cli/interrupt.hpp"

namespace quelt_cli {
namespace {

// Prints the reason followed by the command's full help, and returns the status for the caller to
// pass on.
int usage(const CLI::App& command, const std::string& why) {
    std::cerr << "error: " << why << "\n\n" << command.help();
    return kExitUsage;
}

}  // namespace

void add_batch_options(CLI::App& command, BatchOptions& o, bool with_progress) {
    command.add_option("PATHS", o.paths, "INPUT OUTPUT.glb, or with --out-dir: model files and folders")->required();
    command.add_option("--out-dir", o.out_dir, "Batch run: write every result into this folder");
    command.add_flag("--recursive", o.recursive, "Batch run: take models from subfolders too");
    command.add_option("--jobs", o.jobs, "Batch run: files at once (default: one per processor; large files run alone)")
        ->check(count_in(1, 1024));
    command.add_flag("--skip-existing", o.skip_existing, "Batch run: leave files whose output is newer than the input");
    // The validator only tests the text and leaves it as typed; run_if_batch parses it again.
    command.add_option("--shard", o.shard, "Batch run: only the I-th of N shares of the inputs (I/N, from 0)")
        ->check(CLI::Validator(
            [](std::string& text) {
                auto shard = quelt_app::parse_shard(text);
                return shard ? std::string() : shard.error().message();
            },
            "I/N"));
    command.add_option("--report", o.report, "Batch run: write a JSON summary of every file to this path");
    if (with_progress) {
        command.add_option("--progress", o.progress, "auto (a bar when standard error is a terminal), bar, json or none")
            ->check(CLI::IsMember({"auto", "bar", "json", "none"}))
            ->capture_default_str();
    }
}

ProgressMode progress_mode(const std::string& value) {
    if (value == "json") return ProgressMode::Json;
    // "auto" becomes a bar only when standard error is a terminal, so redirected logs stay free of
    // redraws. "none" falls through to Quiet.
    if (value == "bar" || (value == "auto" && ::isatty(STDERR_FILENO))) return ProgressMode::Bar;
    return ProgressMode::Quiet;
}

std::optional<int> run_if_batch(const CLI::App& command, const BatchOptions& o, BatchSettings settings) {
    if (o.out_dir.empty()) {
        // These names must match the options registered above, because CLI11's count throws for an
        // unknown name.
        for (const char* batch_only : {"--recursive", "--jobs", "--skip-existing", "--shard", "--report"}) {
            if (command.count(batch_only) > 0) return usage(command, std::string(batch_only) + " needs --out-dir");
        }
        if (o.paths.size() != 2) return usage(command, "give INPUT OUTPUT.glb, or model files and folders with --out-dir");
        return std::nullopt;
    }
    // Filled by position, so the order must follow PlanOptions. The shard starts empty and is set
    // next if one was given.
    quelt_app::PlanOptions plan_options{o.paths, o.out_dir, o.recursive, std::nullopt, o.skip_existing, o.report};
    if (!o.shard.empty()) plan_options.shard = *quelt_app::parse_shard(o.shard);
    auto plan = quelt_app::plan_batch(plan_options);
    if (!plan) return usage_error(plan.error().describe());
    // Found now, not after every file was made.
    if (auto ready = quelt_app::prepare_destinations(o.out_dir, o.report); !ready) return usage_error(ready.error().describe());
    // Without --jobs the value already in settings stands. The bounds repeat those of the option's
    // check, which makes the dereference valid.
    if (!o.jobs.empty()) settings.jobs = static_cast<unsigned>(*decode_count(o.jobs, 1, 1024));
    settings.report_path = o.report;
    // Created after planning, and alive until the batch has returned, since the run reads its
    // flag.
    InterruptGuard interrupt;
    return run_batch_in_terminal(*plan, settings, progress_mode(o.progress), interrupt.flag());
}

}  // namespace quelt_cli
