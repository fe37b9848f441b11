// A batch run on the terminal: one bar, or JSON lines that name the file
// each event belongs to, failures told as they happen, a summary at the end.
#pragma once

#include <atomic>

#include "app/batch/batch_run.hpp"
#include "cli/terminal_progress.hpp"

namespace quelt_cli {

// Runs the plan through `quelt_app::run_batch` and answers the exit status:
// 0, 1 when any file failed or the report could not be written, 130 when
// interrupted.
int run_batch_in_terminal(const quelt_app::Plan& plan, const quelt_app::BatchSettings& settings, ProgressMode mode,
                          const std::atomic<bool>& interrupted);

}  // namespace quelt_cli
