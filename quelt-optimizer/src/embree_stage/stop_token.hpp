// One answer to "should the bake stop?" for every loop of it: the
// reporter's flag, watched without a call, or a stop that a poll of the
// reporter found and raised for the workers that do not poll.
#pragma once

#include <atomic>

#include "progress/progress_reporter.hpp"

namespace quelt_optimizer {

class StopToken {
public:
    explicit StopToken(ProgressReporter& progress)
        : progress_(progress), flag_(progress.cancel_flag() != nullptr ? progress.cancel_flag() : &raised_) {}
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    // Cheap enough for every vertex and every few packets of rays.
    bool stopped() const {
        return raised_.load(std::memory_order_relaxed) || flag_->load(std::memory_order_relaxed);
    }
    // Asks the reporter too (a call, so not in the innermost loops); a stop
    // it reports is seen by every later `stopped`.
    bool poll() {
        if (progress_.is_cancelled()) raised_.store(true, std::memory_order_relaxed);
        return stopped();
    }
    // What the reporter's scene-build callback watches.
    const std::atomic<bool>& flag() const { return *flag_; }

private:
    ProgressReporter& progress_;
    std::atomic<bool> raised_{false};
    const std::atomic<bool>* flag_;
};

}  // namespace quelt_optimizer
