/*
 * Shows one job's progress events as JSON lines on standard output, as a bar with log lines on
 * standard error, or not at all. Events may come from several threads, so a mutex covers each one.
 */
#include "cli/terminal_progress.hpp"

#include <algorithm>
#include <cmath>

namespace quelt_cli {

// Rounds to the nearest second: 59.6 gives 01:00, and 3725.4 gives 1:02:05. Negative or non-finite
// input means that the time is unknown.
std::string clock_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    const auto s = static_cast<long long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

void TerminalProgress::emit(const char*, const quelt_app::ProgressEvent& event) {
    using Type = quelt_app::ProgressEvent::Type;
    std::lock_guard lock(mutex_);
    if (mode_ == ProgressMode::Json) {
        std::fputs((event.to_json() + "\n").c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    if (mode_ == ProgressMode::Quiet) return;
    switch (event.type) {
        case Type::Log:
            if (bar_visible_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "%s\n", event.text.c_str());
            if (bar_visible_) draw_bar(shown_percent_, true);
            break;
        case Type::Start:
            stage_ = event.text;
            stage_start_ = std::chrono::steady_clock::now();
            // Must be reset before drawing, or the forward-only rule in draw_bar would keep the
            // previous stage's percentage.
            shown_percent_ = 0;
            draw_bar(0, true);
            break;
        case Type::Advance: draw_bar(event.percent, false); break;
        case Type::Finish:
            draw_bar(std::max(shown_percent_, 100.0), true);
            std::fputs("\n", stderr);
            bar_visible_ = false;
            break;
    }
    std::fflush(stderr);
}

// Expects the caller to hold the mutex.
void TerminalProgress::draw_bar(double percent, bool force) {
    // Workers report out of order; the bar only moves forward.
    percent = std::clamp(percent, 0.0, 100.0);
    if (percent < shown_percent_) percent = shown_percent_;
    const auto now = std::chrono::steady_clock::now();
    // At most one unforced redraw per 100 ms, except at 100%. The value is still remembered, so a
    // later forced redraw shows it.
    if (!force && now - last_draw_ < std::chrono::milliseconds(100) && percent < 100.0) {
        shown_percent_ = percent;
        return;
    }
    last_draw_ = now;
    shown_percent_ = percent;
    const double elapsed = std::chrono::duration<double>(now - stage_start_).count();
    // At 25% after 10 s this gives 10 * 75 / 25 = 30 s. At 0% there is no rate yet, and NAN prints
    // as dashes.
    const double left = percent > 0 ? elapsed * (100.0 - percent) / percent : NAN;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(percent / 100.0 * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\033[K%s [%s] %5.1f%%  %s elapsed, %s left", stage_.c_str(), bar.c_str(), percent,
                 clock_text(elapsed).c_str(), clock_text(left).c_str());
    bar_visible_ = true;
}

// Closes a bar left open because no Finish event came, so that later output starts on its own
// line.
void TerminalProgress::end_bar() {
    std::lock_guard lock(mutex_);
    if (bar_visible_) {
        std::fputs("\n", stderr);
        bar_visible_ = false;
    }
}

}  // namespace quelt_cli
