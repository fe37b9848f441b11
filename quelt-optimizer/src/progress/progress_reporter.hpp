// How a processing stage reports progress and learns that the user wants it
// to stop.
//
// Stages receive a reporter by reference and never own it; the library has no
// implementation of its own (the application supplies one per job). Every
// operation may be called from several threads at once: the AO stage calls
// `advance` and `is_cancelled` from its parallel workers, so implementations
// must be thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quelt_optimizer {

class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;

    // A stage begins; it will report `total` work units through `advance`.
    virtual void start_stage(const std::string& name, uint64_t total) = 0;
    // `amount` work units of the current stage were just completed.
    virtual void advance(uint64_t amount) = 0;
    // The current stage has ended.
    virtual void finish_stage() = 0;
    // A status line for the user.
    virtual void log(const std::string& message) = 0;
    // Whether the user asked to stop. Cheap; stages poll it often.
    virtual bool is_cancelled() = 0;
    // A flag that turns true when `is_cancelled` does, or null. A stage may
    // watch it between its polls, without a call, where the work between two
    // polls can be long (one vertex at tens of thousands of rays). Work that
    // the flag cut short is never part of a successful result.
    virtual const std::atomic<bool>* cancel_flag() const { return nullptr; }
};

}  // namespace quelt_optimizer
