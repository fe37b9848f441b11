// Which local files the page may read through the local-file URL scheme:
// everything inside the application's temporary folder (the results the
// commands write) and the single files the user dropped on the window or
// opened from the command line. Everything else is refused, whether it
// exists or not, so a refusal tells the page nothing about the disk.
//
// Paths are compared after resolving symbolic links, so neither "..", a link
// inside the temporary folder pointing out of it, nor a sibling folder whose
// name merely starts with the temporary folder's name gets through.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace quelt_shell {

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

private:
    bool inside_temp_dir(const std::filesystem::path& resolved) const;

    const std::filesystem::path temp_dir_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;  // both as given (normalised) and resolved
};

}  // namespace quelt_shell
