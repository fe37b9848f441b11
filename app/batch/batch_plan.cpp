/*
 * Turns the inputs of a batch run into a sorted list of input and output paths, or into one error
 * that refuses it. plan_batch gathers the files, through collect_folder for folders, sorts them by
 * relative path, derives the outputs, and checks collisions and the report before it picks the
 * shard. That order matters: a conflict among another shard's files still refuses this one. The
 * output folder is recognized by device and inode, colliding outputs by their path text folded to
 * lower case.
 */
#include "app/batch/batch_plan.hpp"

#include "app/batch/same_file.hpp"
#include "glb/glb.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Error;
using quelt_optimizer::Result;

// Compares the last extension without its dot, in lower case: "B.STL" gives ".STL", then "stl".
bool is_model_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The size test comes first because substr(1) throws on an empty string.
    return ext.size() > 1 && std::find(quelt_optimizer::kReadableExtensions.begin(),
                                       quelt_optimizer::kReadableExtensions.end(),
                                       std::string_view(ext).substr(1)) != quelt_optimizer::kReadableExtensions.end();
}

// Only the last extension is replaced, so sub/c.3mf becomes sub/c.glb, and a.obj and a.stl in one
// folder both become a.glb, which plan_batch refuses.
std::string with_glb_extension(const fs::path& relative) {
    fs::path out = relative;
    out.replace_extension(".glb");
    return out.string();
}

// Modification time in nanoseconds, or nullopt when the file is missing.
std::optional<int64_t> modified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// An inode number is unique only within its device, so both are compared. Two spellings of one
// folder then match.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// The output folder is looked up with `follow_link`, so a link stands for its target; walked
// subfolders are looked up without it. A failed lookup gives nullopt.
std::optional<FileId> file_id(const fs::path& path, bool follow_link) {
    struct stat st {};
    if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The files of one input folder. `skip` is the output folder: its tree holds
// earlier outputs, never inputs, whatever else it holds. A subfolder that
// cannot be listed becomes a failed entry; only the input folder itself
// failing to list refuses the plan.
Result<void> collect_folder(const fs::path& top, bool recursive, const std::optional<FileId>& skip,
                            std::vector<PlannedFile>& files, uint64_t& unsupported) {
    std::vector<fs::path> folders{top};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        // Kept apart until the listing has ended without error, so a folder that breaks off
        // halfway adds its failure entry and none of its files or counts.
        std::vector<PlannedFile> found;
        std::vector<fs::path> below;
        uint64_t others = 0;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            // is_directory follows links, so the link test has to come first. A link to a folder
            // then falls through to the regular-file test and is dropped, while a link to a
            // regular file passes it.
            if (entry.is_symlink(type_ec) ? false : entry.is_directory(type_ec)) {
                if (recursive && !(skip && file_id(entry.path(), false) == skip)) below.push_back(entry.path());
                continue;
            }
            if (!entry.is_regular_file(type_ec)) continue;  // links to folders, sockets, broken links
            if (!is_model_extension(entry.path())) {
                ++others;
                continue;
            }
            found.push_back({entry.path().string(), "", entry.path().lexically_relative(top).string(), false, ""});
        }
        if (ec) {
            const std::string why = "Failed to list " + folder.string() + ": " + ec.message();
            if (folder == top) return Error(why);
            // The entry has no output and the later checks pass over it, but it is sorted and
            // sharded like a file.
            files.push_back({folder.string(), "", folder.lexically_relative(top).string(), false, why});
            continue;
        }
        files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        unsupported += others;
        folders.insert(folders.end(), below.begin(), below.end());
    }
    return {};
}

// Letter case folded the way case-insensitive file systems fold ASCII.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // weakly_canonical accepts a path whose tail does not exist yet, as may be the case for a
    // report.
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// Whether `path` lies in `folder` (anywhere below it with `recursive`).
bool inside(const fs::path& path, const fs::path& folder, bool recursive) {
    if (!recursive) return path.parent_path() == folder;
    const fs::path relative = path.lexically_relative(folder);
    // Testing the first component, not a text prefix, keeps /r/in2 out of /r/in: its relative path
    // is ../in2.
    return !relative.empty() && *relative.begin() != "..";
}

// A report may go anywhere but over a file the run reads or writes.
Result<void> check_report(const PlanOptions& options, const std::vector<PlannedFile>& files) {
    const std::string& report = options.report;
    for (const PlannedFile& file : files) {
        if (!file.failure.empty()) continue;
        if (same_file(report, file.input)) {
            return Error("the report " + report + " would overwrite the input " + file.input +
                         "; choose another --report path (put -- before inputs from a wildcard)");
        }
        if (same_file(report, file.output)) {
            return Error("the report " + report + " would overwrite the output of " + file.input);
        }
    }
    // A later walk of the folder could take such a report for a model. Without `recursive` a
    // report in a subfolder passes, since the walk does not go there.
    if (is_model_extension(report)) {
        const fs::path where = resolved(report);
        for (const std::string& input : options.inputs) {
            std::error_code ec;
            if (fs::is_directory(input, ec) && inside(where, resolved(input), options.recursive)) {
                return Error("the report " + report + " would be a model file in the input folder " + input +
                             "; give it the extension .json");
            }
        }
    }
    return {};
}

}  // namespace

Result<Shard> parse_shard(const std::string& text) {
    const size_t slash = text.find('/');
    Shard shard;
    // from_chars takes no sign or leading space for an unsigned number, and the end test refuses
    // leftovers, as in the "2/3" of "1/2/3".
    auto number = [](std::string_view s, uint64_t& out) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    // The missing slash is tested first because both substr calls depend on it. Refusing a zero
    // count also keeps `k % shard.count` in plan_batch defined.
    if (slash == std::string::npos || !number(std::string_view(text).substr(0, slash), shard.index) ||
        !number(std::string_view(text).substr(slash + 1), shard.count) || shard.count == 0 ||
        shard.index >= shard.count) {
        return Error("expected I/N with 0 <= I < N, got \"" + text + "\"");
    }
    return shard;
}

Result<Plan> plan_batch(const PlanOptions& options) {
    if (options.out_dir.empty()) return Error("no output folder");
    Plan plan;
    plan.out_dir = options.out_dir;
    const std::optional<FileId> out_dir = file_id(options.out_dir, true);
    std::vector<PlannedFile> files;
    for (const std::string& input : options.inputs) {
        std::error_code ec;
        const fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            if (auto listed = collect_folder(input, options.recursive, out_dir, files, plan.unsupported); !listed) {
                return listed.take_error();
            }
        } else if (fs::exists(status)) {
            files.push_back({input, "", fs::path(input).filename().string(), false, ""});
        } else {
            return Error("No such file or folder: " + input);
        }
    }
    // Byte order of the relative paths; inputs given first win ties, which
    // are collisions anyway.
    std::stable_sort(files.begin(), files.end(),
                     [](const PlannedFile& a, const PlannedFile& b) { return a.relative < b.relative; });

    // The map points into `files`, which must not grow or be reordered while the map is in use.
    std::map<std::string, const PlannedFile*> by_output;  // by the output folded to one letter case
    for (PlannedFile& file : files) {
        if (!file.failure.empty()) continue;
        file.output = (fs::path(options.out_dir) / with_glb_extension(file.relative)).lexically_normal().string();
        // emplace keeps the first entry on a clash, so `it` then names the earlier file in sorted
        // order: out/A.glb and out/a.glb share the key out/a.glb.
        auto [it, fresh] = by_output.emplace(folded(file.output), &file);
        if (!fresh && it->second->output == file.output) {
            return Error(it->second->input + " and " + file.input + " would both write " + file.output);
        }
        if (!fresh) {
            return Error(it->second->input + " and " + file.input + " would write " + it->second->output + " and " +
                         file.output + ", one file where letter case is not told apart");
        }
        if (same_file(file.input, file.output)) {
            return Error(file.input + " would be overwritten by its own output; choose another --out-dir");
        }
    }
    if (!options.report.empty()) {
        if (auto report = check_report(options, files); !report) return report.take_error();
    }

    plan.total_before_shard = files.size();
    // The default shard is 0 of 1, which takes each file since k % 1 is 0. Shard 1 of 2 takes k =
    // 1 and 3 out of five files.
    const Shard shard = options.shard.value_or(Shard{});
    for (size_t k = 0; k < files.size(); ++k) {
        if (k % shard.count != shard.index) continue;
        PlannedFile file = std::move(files[k]);
        if (options.skip_existing && file.failure.empty()) {
            const auto in = modified(file.input);
            const auto out = modified(file.output);
            // Equal times do not count as up to date, and neither does a missing output, so such a
            // file is made again.
            file.up_to_date = in && out && *out > *in;
        }
        plan.files.push_back(std::move(file));
    }
    return plan;
}

}  // namespace quelt_app
