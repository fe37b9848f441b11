// Running a long job from Python: on a worker thread, the interpreter lock
// released, while the calling thread answers Ctrl-C and passes progress to
// the caller's callback.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "progress/progress_reporter.hpp"

namespace quelt_python {

// What a job reports, kept for the calling thread to read: the fraction of
// the current stage and the last thing said. The job stops when `stop` is set.
class ScriptProgress final : public quelt_optimizer::ProgressReporter {
public:
    void start_stage(const std::string& name, uint64_t total) override;
    void advance(uint64_t amount) override;
    void finish_stage() override;
    void log(const std::string& message) override;
    bool is_cancelled() override { return stop.load(std::memory_order_relaxed); }
    const std::atomic<bool>* cancel_flag() const override { return &stop; }

    // Sets the fraction and message directly, for jobs that count their own
    // steps (a batch counts files).
    void set(double fraction, const std::string& message);
    // The state when it changed since the last call; false otherwise.
    bool take(double& fraction, std::string& message);

    std::atomic<bool> stop{false};

private:
    std::mutex mutex_;
    std::string message_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    double fraction_ = 0;
    bool changed_ = false;
};

// Runs `job` on a worker thread and waits for it with the interpreter lock
// released, waking every 50 ms to check for signals (Ctrl-C sets the stop
// flag, waits for the job to stop and raises KeyboardInterrupt) and to call
// `progress(fraction, message)` on this thread, at most ten times a second.
// An exception from the callback stops the job and propagates.
void run_blocking(const pybind11::object& progress, ScriptProgress& reporter, const std::function<void()>& job);

}  // namespace quelt_python
