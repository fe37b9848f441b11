// Runs a batch plan: each file through the same job function as the
// single-file command, several at once, one failure never stopping the
// others. Outputs are byte-identical to the single-file command's, whatever
// the number of jobs: every job is deterministic and owns its file. The
// front ends watch the run through a `BatchObserver` (a terminal bar, JSON
// lines, a script's callback) and get every file's outcome and the report.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_plan.hpp"
#include "app/commands/processing_jobs.hpp"
#include "app/commands/progress_event.hpp"
#include "glb/glb.hpp"

namespace quelt_app {

enum class BatchCommand { Convert, Bake, Simplify };

struct BatchSettings {
    BatchCommand command = BatchCommand::Convert;
    BakeParams bake;
    SimplifyParams simplify;
    quelt_optimizer::ImportOptions import;
    quelt_optimizer::CompressionSettings compression;
    unsigned jobs = 0;  // 0: as many as the machine has processors
    std::string report_path;  // empty: no report
};

enum class FileStatus { Pending, Ok, Failed, Skipped, Cancelled };

// "ok", "failed", "skipped", "cancelled" (a file never started is cancelled).
const char* status_name(FileStatus status);

struct FileOutcome {
    FileStatus status = FileStatus::Pending;
    std::string error;  // the whole chain of causes
    double seconds = 0;
    JobStats stats;     // of the written file
};

// What a front end hears of a run. Files run on several threads at once:
// every call may come from any of them, and the observer serializes what it
// needs to.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void file_started(const PlannedFile&) {}
    // A progress event of the file's job, as the single-file command has them.
    virtual void file_event(const PlannedFile&, const ProgressEvent&) {}
    virtual void file_finished(const PlannedFile&, const FileOutcome&) {}
};

struct BatchResult {
    std::vector<FileOutcome> outcomes;  // one per planned file, in plan order
    quelt_optimizer::Json report;       // what --report writes
    bool any_failed = false;
    std::optional<quelt_optimizer::Error> report_error;  // the report could not be written
};

// Files above this size run alone, using the whole worker pool; smaller
// ones overlap.
inline constexpr uint64_t kRunsAloneAbove = uint64_t{16} << 20;

// Creates the output folder and checks that the report's folder takes a new
// file, so that neither fails only after every model was made.
quelt_optimizer::Result<void> prepare_destinations(const std::string& out_dir, const std::string& report_path);

// Runs the plan and writes the report when the settings name one;
// `interrupted` stops it: finished files stay, the files in progress leave
// nothing, the rest is not started (and reported as cancelled).
BatchResult run_batch(const Plan& plan, const BatchSettings& settings, BatchObserver& observer,
                      const std::atomic<bool>& interrupted);

}  // namespace quelt_app
