// What the page may reach on the user's disk, for the local-file URL scheme
// and for the paths in command arguments alike. It may read everything inside
// the window's temporary folder (the results the commands write) and the
// single files the user dropped on the window or opened from the command
// line, and write only the paths the user chose in this window's save dialog.
// Everything else is refused, whether it exists or not, so a refusal tells
// the page nothing about the disk.
//
// Paths are compared after resolving symbolic links, so neither "..", a link
// inside the temporary folder pointing out of it, nor a sibling folder whose
// name merely starts with the temporary folder's name gets through.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace quelt_app {

enum class FileAccess {
    Allowed,    // serve it
    Forbidden,  // outside what the page may read (403)
    Missing,    // inside it, but no regular file there (404)
};

class FileAccessList {
public:
    explicit FileAccessList(std::filesystem::path temp_dir) : temp_dir_(std::move(temp_dir)) {}

    // A file the user handed to the application (drop, "Open with").
    void allow_file(const std::filesystem::path& path);

    FileAccess check(const std::string& path) const;

    // A regular file inside the window's temporary folder (what the page's
    // drag icon must be).
    bool is_result(const std::string& path) const;

    // A path the user chose in a save dialog of this window.
    void allow_output(const std::filesystem::path& path);
    bool may_write(const std::string& path) const;

    // Opens a file the page may read, for the local-file scheme: the path is
    // resolved, checked, and the very file that was checked is opened (a
    // link swapped in after the check is not followed). Answers the status
    // the page sees (200, 403 or 404) and, with 200, an open descriptor that
    // the caller owns.
    struct Opened {
        int status = 403;
        int fd = -1;
    };
    Opened open_for_page(const std::string& path) const;

private:
    bool inside_temp_dir(const std::filesystem::path& resolved) const;

    const std::filesystem::path temp_dir_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;  // both as given (normalised) and resolved
    std::set<std::filesystem::path> outputs_;  // as chosen, normalised
};

}  // namespace quelt_app
