// The state every command shares: the window's temporary folder, what the
// page may reach on disk, the cancellation flag and the counter that numbers
// the files written into the folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands/file_access.hpp"
#include "app/commands/live_ao.hpp"

namespace quelt_app {

class FileCounter {
public:
    // The next number: 1 for the first file after start-up. Taken before any
    // file work, so a command that fails afterwards leaves a gap.
    uint32_t next() {
        std::lock_guard lock(mutex_);
        return ++value_;
    }

private:
    std::mutex mutex_;
    uint32_t value_ = 0;
};

struct AppState {
    // `temp` is the window's own folder (see temp_folder.hpp).
    explicit AppState(std::filesystem::path temp)
        : temp_dir(std::move(temp)), access(temp_dir), cancel_requested(std::make_shared<std::atomic<bool>>(false)) {}

    const std::filesystem::path temp_dir;
    FileAccessList access;
    // Shared so that a running job's reporter can hold its own reference.
    const std::shared_ptr<std::atomic<bool>> cancel_requested;
    FileCounter file_counter;
    LiveAo live;
};

// A path as text for the page: invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Where a command's next file goes: `prefix` and the next number in the
// window's folder ("baked_" gives baked_7.glb), private, the folder created
// when the job writes. Takes the number at once, so a failure leaves a gap.
JobOutput next_output(AppState& state, const char* prefix);

}  // namespace quelt_app
