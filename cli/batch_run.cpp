/*
 * Carries out a batch plan on a pool of worker threads and turns the results into terminal output,
 * an optional JSON report and an exit status. Workers take plan entries by index, settle those
 * already marked failed or up to date, and run the rest once enough slots are free. A job creates
 * its output folders first, then calls the convert, bake or simplify function. Each outcome has
 * its own element in a vector, which is summed up only after the threads have been joined.
 */
#include "cli/batch_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands/progress_event.hpp"
#include "cli/arguments.hpp"
#include "cli/commands.hpp"
#include "glb/file_descriptor.hpp"
#include "glb/file_io.hpp"
#include "glb/number_text.hpp"

namespace quelt_cli {
namespace {

namespace fs = std::filesystem;
using quelt_app::ProgressEvent;
using quelt_optimizer::Error;
using quelt_optimizer::FileDescriptor;
using quelt_optimizer::Json;
using quelt_optimizer::Result;

// An outcome stays Pending when an interrupt comes before its job starts; the report then shows it
// as cancelled.
enum class Status { Pending, Ok, Failed, Skipped, Cancelled };

// The names double as keys of the report's totals, so a new name needs a matching counter there.
const char* status_name(Status s) {
    switch (s) {
        case Status::Ok: return "ok";
        case Status::Failed: return "failed";
        case Status::Skipped: return "skipped";
        case Status::Cancelled: return "cancelled";
        case Status::Pending: break;
    }
    return "cancelled";  // never started
}

struct Outcome {
    Status status = Status::Pending;
    std::string error;
    double seconds = 0;
    quelt_app::JobStats stats;
};

// By default the library throws on text that is not UTF-8; the replace handler keeps an odd file
// name from ending the run.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Unsigned bytes keep values above 0x7f from becoming negative indexes: 0xe9 gives 14 and 9, hence
// "e9".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A path as a JSON member. A name that is not UTF-8 would come out with its
// odd bytes replaced, so that two such files could not be told apart: the
// raw bytes go beside it, in hex, as `<key>_bytes`.
template <class Object>
void set_path(Object& object, const std::string& key, const std::string& path) {
    object[key] = path;
    if (!quelt_optimizer::is_valid_utf8(path)) object[key + "_bytes"] = hex(path);
}

// Progress of the whole run: one bar on a terminal, or JSON lines that name
// the file each event belongs to.
class RunProgress {
public:
    RunProgress(ProgressMode mode, size_t total) : mode_(mode), total_(total), start_(std::chrono::steady_clock::now()) {}

    void file_event(const std::string& file, const ProgressEvent& event) {
        if (mode_ != ProgressMode::Json) return;
        // The single-file command's line with the file added at its end, so
        // that "type" stays first.
        std::string line = event.to_json();
        // The line is extended as text: {"type":"x"} loses its brace and becomes
        // {"type":"x","file":"a.glb"}. Text that does not end in a brace cannot be extended this
        // way and is dropped.
        if (line.empty() || line.back() != '}') return;
        line.pop_back();
        line += ",\"file\":" + dump(Json(file));
        if (!quelt_optimizer::is_valid_utf8(file)) line += ",\"file_bytes\":\"" + hex(file) + "\"";
        line += "}\n";
        std::lock_guard lock(mutex_);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }

    void started(const std::string& file) {
        std::lock_guard lock(mutex_);
        current_ = printable(fs::path(file).filename().string());
        if (mode_ == ProgressMode::Bar) draw();
    }

    void finished(const PlannedFile& file, const Outcome& outcome) {
        std::lock_guard lock(mutex_);
        // Skipped and failed files count as done too; files never started because of an interrupt
        // do not get here.
        ++done_;
        if (mode_ == ProgressMode::Json) {
            // "type" first, like every other progress line.
            nlohmann::ordered_json line = {{"type", "file"}};
            set_path(line, "file", file.input);
            set_path(line, "output", file.output);
            line["status"] = status_name(outcome.status);
            line["seconds"] = outcome.seconds;
            if (!outcome.error.empty()) line["error"] = outcome.error;
            std::fputs((line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
            std::fflush(stdout);
            return;
        }
        // Failures are told as they happen, above the bar.
        if (outcome.status == Status::Failed) {
            // Clears the bar's line first, so that the message does not land behind it. In quiet
            // mode there is no bar, but the failure is still printed.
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
    void draw() {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // The average time per finished file is projected onto the rest: 3 of 12 files in 60 s
        // gives 60 * 9 / 3 = 180 s. With none finished, -1 makes clock_text print dashes.
        const double left = done_ > 0 ? elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_) : -1;
        constexpr size_t kWidth = 30;
        // Rounds down, so the last cell fills only when all files are done: 3 of 12 gives 30 * 3 /
        // 12 = 7.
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
    bool bar_visible_ = false;
    // Guards the counter, the bar's state and the writes, since workers call in from several
    // threads. draw expects it to be held already and must not lock it again.
    std::mutex mutex_;
};

// Events of one file's job, tagged with the file for the run's progress.
class FileEvents : public quelt_app::EventEmitter {
public:
    FileEvents(RunProgress& run, std::string file) : run_(run), file_(std::move(file)) {}
    void emit(const char*, const ProgressEvent& event) override { run_.file_event(file_, event); }

private:
    RunProgress& run_;
    std::string file_;
};

// Slots of the run: a small file takes one, a large one all of them.
class Slots {
public:
    explicit Slots(unsigned count) : free_(count), count_(count) {}
    unsigned acquire(bool whole) {
        // A whole request waits until no other file holds a slot: with 4 slots it takes 4, a small
        // file 1. The number is returned because release must get back exactly that many.
        const unsigned want = whole ? count_ : 1;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return free_ >= want; });
        free_ -= want;
        return want;
    }
    void release(unsigned n) {
        {
            std::lock_guard lock(mutex_);
            free_ += n;
        }
        // Waiters want different amounts, so all are woken: a single wake-up could go to a file
        // that needs every slot while one that needs just one sleeps on.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned free_;
    const unsigned count_;
};

// Creates the folders between the output folder and `file`'s output one by
// one, entering each without following a link: a link placed in the output
// folder must not send outputs elsewhere. The output folder itself may be a
// link (cluster mounts often are).
Result<void> enter_output_folders(const std::string& out_dir, const PlannedFile& file) {
    // For the folder out and the output out/a/b.glb this gives a/b.glb, of which only a is created
    // below. An empty result or a leading ".." is refused.
    const fs::path relative = fs::path(file.output).lexically_relative(fs::path(out_dir).lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return Error("the output " + file.output + " is outside " + out_dir);
    FileDescriptor folder(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Error("Failed to open the output folder " + out_dir + ": " + std::strerror(errno));
    fs::path reached = out_dir;
    for (const fs::path& part : relative.parent_path()) {
        reached /= part;
        // EEXIST is let through because another worker or an earlier run may have made the folder;
        // whether it really is one shows at the openat below.
        if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return Error("Failed to create " + reached.string() + ": " + std::strerror(errno));
        }
        // Each part is looked up in the folder just opened, not through the whole path again, so a
        // parent swapped for a link meanwhile does not change where this step lands.
        const int next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                return Error(reached.string() + " is a link or not a folder; outputs are never written through links");
            }
            return Error("Failed to open " + reached.string() + ": " + std::strerror(errno));
        }
        folder.reset(next);
    }
    // The file itself: a link there is replaced, never followed, by the write.
    return {};
}

// Follows links, and answers 0 when the file cannot be examined, which makes run_batch treat it as
// a small one.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Outcome run_one(const std::string& out_dir, const PlannedFile& file, const BatchSettings& settings,
                RunProgress& run, const std::atomic<bool>& interrupted) {
    Outcome outcome;
    const auto t0 = std::chrono::steady_clock::now();
    if (auto entered = enter_output_folders(out_dir, file); !entered) {
        outcome.status = Status::Failed;
        outcome.error = entered.error().describe();
        return outcome;
    }
    FileEvents events(run, file.input);
    quelt_app::UiProgress progress(events, interrupted);
    const quelt_app::JobOutput output{file.output, "", quelt_optimizer::FileMode::Shared, settings.compression};
    quelt_optimizer::Result<void> result;
    switch (settings.command) {
        case BatchCommand::Convert: result = quelt_app::convert_job(file.input, output, settings.import, &outcome.stats); break;
        case BatchCommand::Bake:
            result = quelt_app::bake_job(file.input, output, settings.bake, progress, settings.import, &outcome.stats);
            break;
        case BatchCommand::Simplify: {
            auto simplified = quelt_app::simplify_job(file.input, output, settings.simplify, progress, settings.import,
                                                      &outcome.stats);
            // The triangle counts are not needed here: only an error is moved over, and otherwise
            // the default, successful result stands.
            if (!simplified) result = simplified.take_error();
            break;
        }
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (result) {
        outcome.status = Status::Ok;
    } else if (interrupted.load()) {
        // An error that comes back after the interrupt counts as cancelled whatever its text, so
        // it does not raise the failed count. A job that still succeeds stays ok, as that is
        // tested first.
        outcome.status = Status::Cancelled;
        outcome.error = result.error().describe();
    } else {
        outcome.status = Status::Failed;
        outcome.error = result.error().describe();
    }
    return outcome;
}

// Entries follow the plan's order, whatever order the workers finished in. The total seconds are
// the wall time of the run, not the sum of the files: two overlapping jobs of 10 s each can give
// about 10.
Json report(const Plan& plan, const std::vector<Outcome>& outcomes, double seconds) {
    Json files = Json::array();
    Json totals = {{"files", plan.files.size()}, {"ok", 0}, {"failed", 0}, {"skipped", 0}, {"cancelled", 0},
                   {"unsupported", plan.unsupported}, {"vertices", 0}, {"triangles", 0}, {"bytes", 0}, {"seconds", seconds}};
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const Outcome& o = outcomes[i];
        const char* status = status_name(o.status);
        // Only what was written counts: a job that failed at its write has
        // read and processed a model that exists nowhere.
        const quelt_app::JobStats written = o.status == Status::Ok ? o.stats : quelt_app::JobStats{};
        Json entry = {{"status", status}, {"error", o.error}, {"seconds", o.seconds},
                      {"vertices", written.vertices}, {"triangles", written.triangles}, {"bytes", written.bytes}};
        set_path(entry, "input", plan.files[i].input);
        set_path(entry, "output", plan.files[i].output);
        files.push_back(std::move(entry));
        totals[status] = totals[status].get<uint64_t>() + 1;
        totals["vertices"] = totals["vertices"].get<uint64_t>() + written.vertices;
        totals["triangles"] = totals["triangles"].get<uint64_t>() + written.triangles;
        totals["bytes"] = totals["bytes"].get<uint64_t>() + written.bytes;
    }
    return {{"files", std::move(files)}, {"totals", std::move(totals)}};
}

}  // namespace

Result<void> prepare_destinations(const std::string& out_dir, const std::string& report_path) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir)) {
        return Error("cannot create the output folder " + out_dir + ": " +
                     (ec ? ec.message() : std::string("a file of that name is in the way")));
    }
    if (report_path.empty()) return {};
    if (fs::is_directory(report_path, ec)) return Error("cannot write the report " + report_path + ": it is a folder");
    // A nameless file in the report's folder: it vanishes when closed, and
    // it is the one test of "may a file be made here" that holds for root too.
    fs::path folder = fs::path(report_path).parent_path();
    // A bare name such as report.json has no parent path and belongs to the current folder.
    if (folder.empty()) folder = ".";
    FileDescriptor probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // These two codes can mean that the file system or the kernel has no O_TMPFILE, which says
    // nothing about permission; the access check below then decides.
    if (probe.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR) {
        return Error("cannot write the report " + report_path + ": " + std::strerror(errno));
    }
    if (probe.get() < 0 && ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return Error("cannot write the report " + report_path + ": " + std::strerror(errno));
    }
    return {};
}

int run_batch(const Plan& plan, const BatchSettings& settings, const std::atomic<bool>& interrupted) {
    const auto t0 = std::chrono::steady_clock::now();
    // Sized up front: each worker writes only its own element, so no lock is needed, but the
    // vector must not grow while they run.
    std::vector<Outcome> outcomes(plan.files.size());
    RunProgress run(settings.progress, plan.files.size());
    // hardware_concurrency may answer 0, which would start no worker at all; hence at least 1.
    const unsigned slots_count = settings.jobs > 0 ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
    Slots slots(slots_count);

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            // Hands every index out once, without a lock; one past the end tells the worker to
            // stop.
            const size_t i = next.fetch_add(1);
            if (i >= plan.files.size()) return;
            const PlannedFile& file = plan.files[i];
            // Files settled by the plan need no slot, and are still reported after an interrupt.
            if (!file.failure.empty()) {
                outcomes[i].status = Status::Failed;
                outcomes[i].error = file.failure;
                run.finished(file, outcomes[i]);
                continue;
            }
            if (file.up_to_date) {
                outcomes[i].status = Status::Skipped;
                run.finished(file, outcomes[i]);
                continue;
            }
            // Only a size strictly above the limit runs alone: a file of exactly 16 MiB, 16777216
            // bytes, takes one slot.
            const unsigned held = slots.acquire(file_size(file.input) > kRunsAloneAbove);
            // Tested after the wait, which can last as long as another job; a test before it would
            // miss an interrupt that came meanwhile. The slots must go back even so, or workers
            // still waiting would never wake.
            if (interrupted.load()) {
                slots.release(held);
                continue;  // not started: reported as cancelled
            }
            run.started(file.input);
            outcomes[i] = run_one(plan.out_dir, file, settings, run, interrupted);
            slots.release(held);
            run.finished(file, outcomes[i]);
        }
    };
    std::vector<std::thread> threads;
    // No more threads than files: 8 slots and 3 files give 3 workers. A large file still takes all
    // 8 slots, so it runs alone either way.
    const size_t thread_count = std::min<size_t>(slots_count, std::max<size_t>(plan.files.size(), 1));
    for (size_t t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    run.end();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Json summary = report(plan, outcomes, seconds);
    int status = summary["totals"]["failed"].get<uint64_t>() > 0 ? 1 : 0;
    if (!settings.report_path.empty()) {
        const std::string text = summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        auto written = quelt_optimizer::write_file_atomically(
            settings.report_path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        // A report that cannot be written turns the status to 1 even when every file is ok; the
        // outputs already made stay.
        if (!written) {
            std::fprintf(stderr, "Failed to write the report %s: %s\n", settings.report_path.c_str(),
                         written.error().describe().c_str());
            status = 1;
        }
    }
    const Json& totals = summary["totals"];
    if (settings.progress != ProgressMode::Json) {
        std::fprintf(stderr, "%llu ok, %llu failed, %llu skipped, %llu cancelled, %llu unsupported files left out\n",
                     static_cast<unsigned long long>(totals["ok"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["failed"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["skipped"].get<uint64_t>()),
                     static_cast<unsigned long long>(totals["cancelled"].get<uint64_t>()),
                     static_cast<unsigned long long>(plan.unsupported));
    }
    // An interrupt outranks failures and a lost report: 130 is returned even if the status was 1.
    return interrupted.load() ? kExitInterrupted : status;
}

}  // namespace quelt_cli
