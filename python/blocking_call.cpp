/*
 * Carries a job's progress and its end from a worker thread to the thread that called from Python.
 * The job writes its state under one mutex and the polling loop in run_blocking() picks up the
 * latest with take(), so updates in between are overwritten, not queued. The stop flag goes the
 * other way, and the job has to look at it for a cancel to take effect.
 */
#include "python/blocking_call.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

namespace quelt_python {

namespace py = pybind11;

void ScriptProgress::start_stage(const std::string& name, uint64_t total) {
    std::lock_guard lock(mutex_);
    message_ = name;
    total_ = total;
    done_ = 0;
    fraction_ = 0;
    changed_ = true;
}

void ScriptProgress::advance(uint64_t amount) {
    std::lock_guard lock(mutex_);
    done_ += amount;
    // A stage with total 0 stays at 0 here until finish_stage(), and counts past the total are
    // capped: 12 of 10 gives 1.
    fraction_ = total_ == 0 ? 0.0 : std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
    changed_ = true;
}

void ScriptProgress::finish_stage() {
    std::lock_guard lock(mutex_);
    fraction_ = 1.0;
    changed_ = true;
}

void ScriptProgress::log(const std::string& message) {
    std::lock_guard lock(mutex_);
    message_ = message;
    changed_ = true;
}

void ScriptProgress::set(double fraction, const std::string& message) {
    std::lock_guard lock(mutex_);
    fraction_ = fraction;
    message_ = message;
    changed_ = true;
}

bool ScriptProgress::take(double& fraction, std::string& message) {
    std::lock_guard lock(mutex_);
    if (!changed_) return false;
    changed_ = false;
    fraction = fraction_;
    message = message_;
    return true;
}

void run_blocking(const py::object& progress, ScriptProgress& reporter, const std::function<void()>& job) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            // An exception leaving the thread would end the process, so it is kept for the calling
            // thread to rethrow after the join.
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    });
    // Stops the job and waits for it without the lock, so that its threads
    // never wait on the interpreter.
    auto stop_and_join = [&] {
        reporter.stop.store(true);
        py::gil_scoped_release release;
        worker.join();
    };

    // One second back, so the first report need not wait out the 100 ms gap.
    auto last_call = std::chrono::steady_clock::now() - 1s;
    for (;;) {
        bool over = false;
        {
            py::gil_scoped_release release;
            std::unique_lock lock(mutex);
            over = finished.wait_for(lock, 50ms, [&] { return done; });
        }
        if (PyErr_CheckSignals() != 0) {
            stop_and_join();
            throw py::error_already_set();
        }
        const auto now = std::chrono::steady_clock::now();
        double fraction = 0;
        std::string message;
        // take() comes last because it clears the changed mark: called inside the 100 ms gap, it
        // would lose the update.
        if (!progress.is_none() && now - last_call >= 100ms && reporter.take(fraction, message)) {
            last_call = now;
            try {
                progress(fraction, message);
            } catch (...) {
                stop_and_join();
                throw;
            }
        }
        if (over) break;
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quelt_python
