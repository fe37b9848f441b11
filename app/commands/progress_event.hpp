// The one place where stage progress reports become "ao-progress" messages.
//
// `UiProgress` is the application's `ProgressReporter`: it keeps the stage's
// total and running sum, turns every call into a `ProgressEvent` and hands it
// to an `EventEmitter`. The desktop shell's emitter sends the event's JSON to
// the page; the command line's draws a progress bar or prints JSON lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "progress/progress_reporter.hpp"

namespace quelt_app {

// The progress channel's name.
inline constexpr const char* kProgressChannel = "ao-progress";

struct ProgressEvent {
    enum class Type { Log, Start, Advance, Finish };
    Type type = Type::Log;
    std::string text;    // Log: the message; Start: the stage name
    uint64_t total = 0;  // Start
    double percent = 0;  // Advance; not clamped, may exceed 100

    // {"type":"log","message":...}, {"type":"start","stage":...,"total":...},
    // {"type":"advance","percent":...}, {"type":"finish"}: "type" first, then
    // the members in that order (not sorted by key).
    std::string to_json() const;
};

// Where events go. Called from any thread, concurrently; must not block for
// long and must swallow its own failures (a stage is never told).
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(const char* channel, const ProgressEvent& event) = 0;
};

class UiProgress final : public quelt_optimizer::ProgressReporter {
public:
    UiProgress(EventEmitter& app, const std::atomic<bool>& cancel_requested)
        : app_(app), cancel_requested_(cancel_requested) {}

    void start_stage(const std::string& name, uint64_t total) override;
    void advance(uint64_t amount) override;
    void finish_stage() override;
    void log(const std::string& message) override;
    bool is_cancelled() override { return cancel_requested_.load(std::memory_order_relaxed); }
    const std::atomic<bool>* cancel_flag() const override { return &cancel_requested_; }

private:
    EventEmitter& app_;
    const std::atomic<bool>& cancel_requested_;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> done_{0};
};

}  // namespace quelt_app
