// Runs a batch plan: each file through the same job function as the
// single-file command, several at once, one failure never stopping the
// others. Outputs are byte-identical to the single-file command's, whatever
// the number of jobs: every job is deterministic and owns its file.
#pragma once

#include <atomic>
#include <string>

#include "app/commands/processing_jobs.hpp"
#include "cli/batch_plan.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

enum class BatchCommand { Convert, Bake, Simplify };

struct BatchSettings {
    BatchCommand command = BatchCommand::Convert;
    quelt_app::BakeParams bake;
    quelt_app::SimplifyParams simplify;
    quelt_optimizer::ImportOptions import;
    quelt_optimizer::CompressionSettings compression;
    unsigned jobs = 0;  // 0: as many as the machine has processors
    ProgressMode progress = ProgressMode::Quiet;
    std::string report_path;  // empty: no report
};

// Files above this size run alone, using the whole worker pool; smaller
// ones overlap.
inline constexpr uint64_t kRunsAloneAbove = uint64_t{16} << 20;

// Creates the output folder and checks that the report's folder takes a new
// file, so that neither fails only after every model was made.
quelt_optimizer::Result<void> prepare_destinations(const std::string& out_dir, const std::string& report_path);

// Runs the plan; `interrupted` (Ctrl-C) stops it: finished files stay, the
// files in progress leave nothing, the rest is not started. Answers the exit
// status: 0, 1 when any file failed, 130 when interrupted.
int run_batch(const Plan& plan, const BatchSettings& settings, const std::atomic<bool>& interrupted);

}  // namespace quelt_cli
