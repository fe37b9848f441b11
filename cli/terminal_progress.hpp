// Progress events on a terminal: a redrawn bar on standard error, or one JSON
// line per event on standard output for scripts.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/commands/progress_event.hpp"

namespace quelt_cli {

enum class ProgressMode { Bar, Json, Quiet };

// "mm:ss" or "h:mm:ss"; "--:--" when unknown.
std::string clock_text(double seconds);

class TerminalProgress final : public quelt_app::EventEmitter {
public:
    explicit TerminalProgress(ProgressMode mode) : mode_(mode) {}
    ~TerminalProgress() override { end_bar(); }
    void emit(const char* channel, const quelt_app::ProgressEvent& event) override;
    // Clears the bar's line so the next message starts on a fresh line.
    void end_bar();

private:
    void draw_bar(double percent, bool force);

    ProgressMode mode_;
    std::mutex mutex_;
    std::string stage_;
    std::chrono::steady_clock::time_point stage_start_{};
    std::chrono::steady_clock::time_point last_draw_{};
    double shown_percent_ = -1;
    bool bar_visible_ = false;
};

}  // namespace quelt_cli
