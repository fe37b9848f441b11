/*
 * Carries out a batch plan on several threads and gathers the outcomes and a JSON report. Workers
 * in run_batch draw file indexes from a shared counter, wait for slots according to input size,
 * and hand the file to run_one, which prepares its folders and calls the convert, bake or simplify
 * job. A worker writes just the outcome at the index it drew, so the outcomes need no lock.
 * prepare_destinations belongs before run_batch, which expects the output folder to exist.
 */
#include "app/batch/batch_run.hpp"

#include "app/batch/path_members.hpp"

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

#include "glb/file_descriptor.hpp"
#include "glb/file_io.hpp"
#include "glb/number_text.hpp"

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Error;
using quelt_optimizer::FileDescriptor;
using quelt_optimizer::Json;
using quelt_optimizer::Result;

// Events of one file's job, passed on with the file they belong to.
class FileEvents : public EventEmitter {
public:
    // Keeps references only, so the observer and the planned file must outlive it; run_one holds
    // it on its stack for one job.
    FileEvents(BatchObserver& observer, const PlannedFile& file) : observer_(observer), file_(file) {}
    void emit(const char*, const ProgressEvent& event) override { observer_.file_event(file_, event); }

private:
    BatchObserver& observer_;
    const PlannedFile& file_;
};

// Slots of the run: a small file takes one, a large one all of them.
class Slots {
public:
    explicit Slots(unsigned count) : free_(count), count_(count) {}
    // Blocks until the wanted slots are free and returns how many it took, the number to give back
    // to release(). With four slots and one small file running, three are free, so a large file
    // waits for the fourth.
    unsigned acquire(bool whole) {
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
        // Waiters want different amounts, so waking just one could pick a large file that still
        // cannot start while a small one that could start sleeps on.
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
    // plan_batch stores outputs in normal form, so the output folder is normalized too: ./out and
    // out/sub/c.glb give sub/c.glb.
    const fs::path relative = fs::path(file.output).lexically_relative(fs::path(out_dir).lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return Error("the output " + file.output + " is outside " + out_dir);
    FileDescriptor folder(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Error("Failed to open the output folder " + out_dir + ": " + std::strerror(errno));
    fs::path reached = out_dir;
    for (const fs::path& part : relative.parent_path()) {
        reached /= part;
        // EEXIST is expected, from an earlier run or another worker that makes the same folder. A
        // link or a plain file of that name gives it as well, so the openat below tells them
        // apart.
        if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            return Error("Failed to create " + reached.string() + ": " + std::strerror(errno));
        }
        const int next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) {
                return Error(reached.string() + " is a link or not a folder; outputs are never written through links");
            }
            return Error("Failed to open " + reached.string() + ": " + std::strerror(errno));
        }
        // The next part is looked up in the folder just opened, not by a path from the top.
        folder.reset(next);
    }
    // The file itself: a link there is replaced, never followed, by the write.
    return {};
}

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

FileOutcome run_one(const std::string& out_dir, const PlannedFile& file, const BatchSettings& settings,
                    BatchObserver& observer, const std::atomic<bool>& interrupted) {
    FileOutcome outcome;
    const auto t0 = std::chrono::steady_clock::now();
    // Fails before the job starts, so the outcome keeps zero seconds and empty stats.
    if (auto entered = enter_output_folders(out_dir, file); !entered) {
        outcome.status = FileStatus::Failed;
        outcome.error = entered.error().describe();
        return outcome;
    }
    FileEvents events(observer, file);
    UiProgress progress(events, interrupted);
    const JobOutput output{file.output, "", quelt_optimizer::FileMode::Shared, settings.compression};
    quelt_optimizer::Result<void> result;
    switch (settings.command) {
        case BatchCommand::Convert: result = convert_job(file.input, output, settings.import, &outcome.stats); break;
        case BatchCommand::Bake:
            result = bake_job(file.input, output, settings.bake, progress, settings.import, &outcome.stats);
            break;
        // On success this job returns a value that is not used here, and `result` keeps its
        // initial success; only an error is carried over.
        case BatchCommand::Simplify: {
            auto simplified = simplify_job(file.input, output, settings.simplify, progress, settings.import,
                                                      &outcome.stats);
            if (!simplified) result = simplified.take_error();
            break;
        }
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Success is tested first: a file finished after the interrupt still counts as Ok. With the
    // flag set an error counts as Cancelled, whatever it says.
    if (result) {
        outcome.status = FileStatus::Ok;
    } else if (interrupted.load()) {
        outcome.status = FileStatus::Cancelled;
        outcome.error = result.error().describe();
    } else {
        outcome.status = FileStatus::Failed;
        outcome.error = result.error().describe();
    }
    return outcome;
}

// Needs one outcome per planned file at the same index. `seconds` in the totals is the elapsed
// time of the whole run, not the sum over files, which may overlap.
Json report(const Plan& plan, const std::vector<FileOutcome>& outcomes, double seconds) {
    Json files = Json::array();
    Json totals = {{"files", plan.files.size()}, {"ok", 0}, {"failed", 0}, {"skipped", 0}, {"cancelled", 0},
                   {"unsupported", plan.unsupported}, {"vertices", 0}, {"triangles", 0}, {"bytes", 0}, {"seconds", seconds}};
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const FileOutcome& o = outcomes[i];
        const char* status = status_name(o.status);
        // Only what was written counts: a job that failed at its write has
        // read and processed a model that exists nowhere.
        const JobStats written = o.status == FileStatus::Ok ? o.stats : JobStats{};
        Json entry = {{"status", status}, {"error", o.error}, {"seconds", o.seconds},
                      {"vertices", written.vertices}, {"triangles", written.triangles}, {"bytes", written.bytes}};
        set_path(entry, "input", plan.files[i].input);
        set_path(entry, "output", plan.files[i].output);
        files.push_back(std::move(entry));
        // The status text doubles as the key, so each name status_name can return needs a zero
        // entry in `totals`; a missing key would yield null and make get<uint64_t> throw.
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
    // A bare name such as report.json has an empty parent path, which open() would refuse.
    if (folder.empty()) folder = ".";
    FileDescriptor probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // These two errors mean that the file system or kernel lacks O_TMPFILE, which says nothing
    // about permission; the access() test below answers instead.
    if (probe.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR) {
        return Error("cannot write the report " + report_path + ": " + std::strerror(errno));
    }
    if (probe.get() < 0 && ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return Error("cannot write the report " + report_path + ": " + std::strerror(errno));
    }
    return {};
}

const char* status_name(FileStatus s) {
    switch (s) {
        case FileStatus::Ok: return "ok";
        case FileStatus::Failed: return "failed";
        case FileStatus::Skipped: return "skipped";
        case FileStatus::Cancelled: return "cancelled";
        case FileStatus::Pending: break;
    }
    return "cancelled";  // never started
}

BatchResult run_batch(const Plan& plan, const BatchSettings& settings, BatchObserver& observer,
                      const std::atomic<bool>& interrupted) {
    const auto t0 = std::chrono::steady_clock::now();
    BatchResult result;
    std::vector<FileOutcome>& outcomes = result.outcomes;
    // Sized before the threads start, so the vector is not reallocated while workers write to
    // their elements.
    outcomes.resize(plan.files.size());
    // hardware_concurrency may return 0, and with no slots no thread would start.
    const unsigned slots_count = settings.jobs > 0 ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
    Slots slots(slots_count);

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= plan.files.size()) return;
            const PlannedFile& file = plan.files[i];
            // Failed folders and up-to-date files take no slot, and the observer gets
            // file_finished without a file_started before it.
            if (!file.failure.empty()) {
                outcomes[i].status = FileStatus::Failed;
                outcomes[i].error = file.failure;
                observer.file_finished(file, outcomes[i]);
                continue;
            }
            if (file.up_to_date) {
                outcomes[i].status = FileStatus::Skipped;
                observer.file_finished(file, outcomes[i]);
                continue;
            }
            // The size test is strict: a file of exactly 16777216 bytes still takes one slot.
            const unsigned held = slots.acquire(file_size(file.input) > kRunsAloneAbove);
            // Tested after the wait, which can last as long as another file's job. The outcome
            // stays Pending, status_name reports it as cancelled, and the observer hears nothing
            // of the file.
            if (interrupted.load()) {
                // Slots kept here could leave other workers waiting and the join below hanging.
                slots.release(held);
                continue;  // not started: reported as cancelled
            }
            observer.file_started(file);
            outcomes[i] = run_one(plan.out_dir, file, settings, observer, interrupted);
            // Released before the observer is told, so a slow observer does not hold up waiting
            // files.
            slots.release(held);
            observer.file_finished(file, outcomes[i]);
        }
    };
    std::vector<std::thread> threads;
    // Threads beyond the number of files would find nothing to do: eight slots and three files
    // give three threads.
    const size_t thread_count = std::min<size_t>(slots_count, std::max<size_t>(plan.files.size(), 1));
    for (size_t t = 0; t < thread_count; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result.report = report(plan, outcomes, seconds);
    result.any_failed = result.report["totals"]["failed"].get<uint64_t>() > 0;
    if (!settings.report_path.empty()) {
        // Error texts may hold bytes that are not UTF-8; `replace` writes a substitute character
        // where dump would throw by default.
        const std::string text = result.report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        auto written = quelt_optimizer::write_file_atomically(
            settings.report_path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        // A failed report write leaves any_failed and the outcomes as they are, so the caller has
        // to look at report_error as well.
        if (!written) result.report_error = written.take_error();
    }
    return result;
}

}  // namespace quelt_app
