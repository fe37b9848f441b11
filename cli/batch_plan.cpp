/*
 * Turns the inputs of a batch run into a sorted list of files with their outputs, without writing
 * anything. plan_batch gathers folders through collect_folder and takes direct files as they are,
 * sorts them by relative path, then derives each output and refuses collisions. Only after that
 * does it pick the shard's share and mark files that are up to date. This order lets separate
 * shard runs over the same inputs agree on the numbering and on the refusals.
 */
#include "cli/batch_plan.hpp"

#include "cli/arguments.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace quelt_cli {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Error;
using quelt_optimizer::Result;

// Lower-cases ASCII letters by hand, independent of the locale, so "B.STL" matches ".stl".
bool is_model_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".glb" || ext == ".obj" || ext == ".stl" || ext == ".3mf";
}

// Replaces only the last extension: "sub/c.3mf" becomes "sub/c.glb" and "a.b.obj" becomes
// "a.b.glb". A name without an extension gains one.
std::string with_glb_extension(const fs::path& relative) {
    fs::path out = relative;
    out.replace_extension(".glb");
    return out.string();
}

// Modification time in nanoseconds, or nullopt when the file is missing.
std::optional<int64_t> modified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Widened to 64 bits before multiplying, so that a narrower time type cannot overflow.
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Appends to files and adds to unsupported. On an error the entries gathered so far remain in
// files; plan_batch returns at once and drops them.
Result<void> collect_folder(const fs::path& folder, bool recursive, std::vector<PlannedFile>& files,
                            uint64_t& unsupported) {
    std::error_code ec;
    auto add = [&](const fs::directory_entry& entry) {
        std::error_code type_ec;
        // The separate error code keeps one unreadable entry from ending the listing as a failure
        // of the folder.
        if (!entry.is_regular_file(type_ec)) return;  // folders, sockets, broken links
        if (!is_model_extension(entry.path())) {
            ++unsupported;
            return;
        }
        // Relative to the folder given, so "in/sub/c.3mf" listed from "in" gives "sub/c.3mf" and
        // the subfolder reappears in the output.
        const fs::path relative = entry.path().lexically_relative(folder);
        files.push_back({entry.path().string(), "", relative.string(), false});
    };
    if (recursive) {
        // With no directory options, links to folders are not entered, which also prevents endless
        // loops. A failed construction or increment sets ec, ends the loop and is reported below.
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    } else {
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    }
    if (ec) return Error("Failed to list " + folder.string() + ": " + ec.message());
    return {};
}

}  // namespace

Result<Shard> parse_shard(const std::string& text) {
    const size_t slash = text.find('/');
    Shard shard;
    // Accepts a number only if it uses up the whole text. Signs and leading spaces fail, as
    // from_chars takes neither for an unsigned type.
    auto number = [](std::string_view s, uint64_t& out) {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    // A count of 0 must never get through, because plan_batch divides by it. "3/4" passes, while
    // "4/4" fails since shares count from 0.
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
    std::vector<PlannedFile> files;
    for (const std::string& input : options.inputs) {
        std::error_code ec;
        const fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            if (auto listed = collect_folder(input, options.recursive, files, plan.unsupported); !listed) {
                return listed.take_error();
            }
        } else if (fs::exists(status)) {
            // A file named directly is taken whatever its extension, and only its file name is
            // kept, so its output lands at the top of the output folder.
            files.push_back({input, "", fs::path(input).filename().string(), false});
        } else {
            return Error("No such file or folder: " + input);
        }
    }
    // Byte order of the relative paths; inputs given first win ties, which
    // are collisions anyway.
    std::stable_sort(files.begin(), files.end(),
                     [](const PlannedFile& a, const PlannedFile& b) { return a.relative < b.relative; });

    // The pointers stay valid because files is not resized while the map is in use.
    std::map<std::string, const PlannedFile*> by_output;
    for (PlannedFile& file : files) {
        file.output = (fs::path(options.out_dir) / with_glb_extension(file.relative)).lexically_normal().string();
        // Normalized output paths are the keys. emplace keeps the earlier entry, which lets the
        // message name both inputs.
        auto [it, fresh] = by_output.emplace(file.output, &file);
        if (!fresh) {
            return Error(it->second->input + " and " + file.input + " would both write " + file.output);
        }
        if (same_file(file.input, file.output)) {
            return Error(file.input + " would be overwritten by its own output; choose another --out-dir");
        }
    }

    plan.total_before_shard = files.size();
    const Shard shard = options.shard.value_or(Shard{});
    for (size_t k = 0; k < files.size(); ++k) {
        // Deals the files out in turn: of five files with a count of 2, share 0 gets 0, 2 and 4,
        // and share 1 gets 1 and 3.
        if (k % shard.count != shard.index) continue;
        PlannedFile file = std::move(files[k]);
        if (options.skip_existing) {
            const auto in = modified(file.input);
            const auto out = modified(file.output);
            // Needs both times and a strictly newer output; a missing output or equal times mean
            // the file is made again. An up-to-date file stays in the plan with its mark.
            file.up_to_date = in && out && *out > *in;
        }
        plan.files.push_back(std::move(file));
    }
    return plan;
}

}  // namespace quelt_cli
