// The temporary folder: one per user, and inside it one subfolder per
// running window.
//
// The per-user folder is created owner-only and checked at every start: a
// folder that someone else made (or a link put in its place) could expose the
// user's results or lead the application's writes elsewhere, so a folder that
// fails the check stops the application instead. Each window claims a
// subfolder of its own, held by a lock for the window's whole life, so that
// two windows never number into or clean each other's files. A window's
// start-up cleaning removes only subfolders whose lock is free: the results
// of windows that have ended.
#pragma once

#include <filesystem>

#include "error/error.hpp"

namespace quelt_app {

// The system temporary directory joined with "quelt-ao-baker-<uid>".
std::filesystem::path user_temp_root();

// Creates `root` (mode 0700) when it is missing, then checks it: a real
// directory, not a link, owned by this user, with no access for group or
// others. The error says which check failed and what to do.
quelt_optimizer::Result<void> prepare_user_temp_root(const std::filesystem::path& root);

class WindowFolder {
public:
    // Removes the subfolders of ended windows and claims a new one.
    static quelt_optimizer::Result<WindowFolder> claim(const std::filesystem::path& root);

    WindowFolder(WindowFolder&& other) noexcept;
    WindowFolder& operator=(WindowFolder&&) = delete;
    WindowFolder(const WindowFolder&) = delete;
    ~WindowFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    WindowFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

    std::filesystem::path path_;
    int lock_fd_;  // an open descriptor of the subfolder, locked
};

}  // namespace quelt_app
