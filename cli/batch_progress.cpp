/*
 * Shows a batch run in the terminal and turns its result into an exit status.
 * run_batch_in_terminal passes a TerminalObserver to run_batch, which reports file starts,
 * progress events and results to it. Json mode writes one object per line to standard output; the
 * other modes use standard error, with a redrawn bar in Bar mode only. One mutex covers the
 * counters and the output, so that reports from files running at once do not mix. The bar is ended
 * before the summary is printed.
 */
#include "cli/batch_progress.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/batch/path_members.hpp"
#include "cli/arguments.hpp"
#include "cli/commands.hpp"
#include "glb/number_text.hpp"

namespace quelt_cli {
namespace {

namespace fs = std::filesystem;
using quelt_app::FileOutcome;
using quelt_app::FileStatus;
using quelt_app::PlannedFile;
using quelt_app::ProgressEvent;
using quelt_optimizer::Json;

// Writes JSON on a single line. Invalid UTF-8, which a file name may contain, is replaced instead
// of making dump throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

class TerminalObserver : public quelt_app::BatchObserver {
public:
    // The clock starts here, so the elapsed and remaining times cover the whole run.
    TerminalObserver(ProgressMode mode, size_t total) : mode_(mode), total_(total), start_(std::chrono::steady_clock::now()) {}

    void file_event(const PlannedFile& file, const ProgressEvent& event) override {
        if (mode_ != ProgressMode::Json) return;
        // The single-file command's line with the file added at its end, so
        // that "type" stays first.
        std::string line = event.to_json();
        // The closing brace is removed and put back after the additions: {"type":"x"} becomes
        // {"type":"x","file":"a.obj"}. The event needs at least one member of its own for the
        // leading comma to be valid.
        if (line.empty() || line.back() != '}') return;
        line.pop_back();
        line += ",\"file\":" + dump(Json(file.input));
        // The replacement in dump loses the original bytes, so such a name is also given in hex.
        if (!quelt_optimizer::is_valid_utf8(file.input)) line += ",\"file_bytes\":\"" + quelt_app::hex(file.input) + "\"";
        line += "}\n";
        // The line is built before locking, and the lock is held just for the write.
        std::lock_guard lock(mutex_);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }

    void file_started(const PlannedFile& file) override {
        std::lock_guard lock(mutex_);
        // Holds the file started last; with several at once the bar names only that one.
        current_ = printable(fs::path(file.input).filename().string());
        if (mode_ == ProgressMode::Bar) draw();
    }

    void file_finished(const PlannedFile& file, const FileOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        // Counts a file whatever its status, so failures move the bar forward too.
        ++done_;
        if (mode_ == ProgressMode::Json) {
            // "type" first, like every other progress line.
            nlohmann::ordered_json line = {{"type", "file"}};
            quelt_app::set_path(line, "file", file.input);
            quelt_app::set_path(line, "output", file.output);
            line["status"] = quelt_app::status_name(outcome.status);
            line["seconds"] = outcome.seconds;
            if (!outcome.error.empty()) line["error"] = outcome.error;
            std::fputs((line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
            std::fflush(stdout);
            return;
        }
        // Failures are told as they happen, above the bar.
        if (outcome.status == FileStatus::Failed) {
            // Returns to the line start and clears the bar, so the message takes its place; in Bar
            // mode, the bar is then redrawn on the next line.
            if (bar_visible_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "%s: %s\n", printable(file.input).c_str(), printable(outcome.error).c_str());
        }
        if (mode_ == ProgressMode::Bar) draw();
    }

    void end() {
        std::lock_guard lock(mutex_);
        if (bar_visible_) std::fputs("\n", stderr);
        bar_visible_ = false;
    }

private:
    // The caller must hold mutex_, which is not recursive, so locking again here would deadlock.
    void draw() {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Scales the average time per finished file: 10 of 40 done after 20 seconds leaves 20 * 30
        // / 10 = 60 seconds. Before the first file is done, -1 stands for an unknown time.
        const double left = done_ > 0 ? elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_) : -1;
        constexpr size_t kWidth = 30;
        // Multiplies before dividing, as whole numbers: 7 of 20 gives 30 * 7 / 20 = 10 marks. An
        // empty plan shows a full bar and avoids dividing by zero. done_ must not exceed total_,
        // or the unsigned subtraction below would wrap.
        const size_t filled = total_ == 0 ? kWidth : kWidth * done_ / total_;
        std::string bar(filled, '#');
        bar.append(kWidth - filled, '-');
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files  %s  %s elapsed, %s left", bar.c_str(), done_, total_,
                     current_.c_str(), clock_text(elapsed).c_str(), clock_text(left).c_str());
        std::fflush(stderr);
        bar_visible_ = true;
    }

    ProgressMode mode_;
    size_t total_;
    size_t done_ = 0;
    std::string current_;
    std::chrono::steady_clock::time_point start_;
    // True while the cursor stands at the end of a drawn bar; it decides whether a line has to be
    // cleared or ended.
    bool bar_visible_ = false;
    std::mutex mutex_;
};

}  // namespace

int run_batch_in_terminal(const quelt_app::Plan& plan, const quelt_app::BatchSettings& settings, ProgressMode mode,
                          const std::atomic<bool>& interrupted) {
    TerminalObserver observer(mode, plan.files.size());
    const quelt_app::BatchResult result = quelt_app::run_batch(plan, settings, observer, interrupted);
    observer.end();
    int status = result.any_failed ? kExitFailed : kExitOk;
    if (result.report_error) {
        std::fprintf(stderr, "Failed to write the report %s: %s\n", settings.report_path.c_str(),
                     result.report_error->describe().c_str());
        // A report that could not be written fails the run even if every file succeeded.
        status = kExitFailed;
    }
    // The result is const, so this lookup cannot create a missing key; the report has to contain
    // "totals".
    const Json& totals = result.report["totals"];
    if (mode != ProgressMode::Json) {
        std::fprintf(stderr, "%llu ok, %llu failed, %llu skipped, %llu cancelled, %llu unsupported files left out\n",
                     static_cast<unsigned long long>(totals["ok"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["failed"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["skipped"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["cancelled"].get<uint64_t>()),
                     static_cast<unsigned long long>(plan.unsupported));
    }
    // An interrupt takes precedence over failed files and over a failed report.
    return interrupted.load() ? kExitInterrupted : status;
}

}  // namespace quelt_cli
