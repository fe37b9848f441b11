// The plan of a batch run: which inputs become which outputs. Pure: it walks
// folders and looks at modification times, but reads and writes no model, so
// every rule here is tested with tables.
//
//  - A file given directly writes DIR/<its name, extension replaced>.glb; a
//    file found in a folder writes DIR/<its path relative to that folder,
//    extension replaced>.glb.
//  - Folders contribute files with a supported extension (.glb .obj .stl
//    .3mf, any letter case), from subfolders too with `recursive`; other
//    files are counted as unsupported. Links to folders are not followed,
//    and the output folder's tree is never walked: earlier outputs are not
//    inputs. A subfolder that cannot be listed is an entry of its own that
//    fails with the reason, and the walk goes on.
//  - The list is sorted by the byte order of each file's path relative to
//    the input it came from; file k belongs to shard k mod N.
//  - Two inputs that would write one output (or two outputs that differ only
//    in letter case, one file on FAT, exFAT and many network shares), an
//    output that is its own input, and a report that would replace an
//    input, an output, or a model in an input folder refuse the whole plan,
//    whatever the shard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace quelt_app {

struct Shard {
    uint64_t index = 0;  // 0 <= index < count
    uint64_t count = 1;
};

// "I/N" with 0 <= I < N.
quelt_optimizer::Result<Shard> parse_shard(const std::string& text);

struct PlanOptions {
    std::vector<std::string> inputs;  // files and folders
    std::string out_dir;
    bool recursive = false;
    std::optional<Shard> shard;
    bool skip_existing = false;  // an output newer than its input is not made again
    std::string report;  // empty: no report
};

struct PlannedFile {
    std::string input;
    std::string output;
    std::string relative;  // the sort key: the path relative to its input
    bool up_to_date = false;  // with skip_existing: left as it is
    std::string failure;  // a folder that could not be listed: why (no output)
};

struct Plan {
    std::string out_dir;
    std::vector<PlannedFile> files;  // this shard's, in order
    uint64_t total_before_shard = 0;
    uint64_t unsupported = 0;  // files in folders without a model extension
};

quelt_optimizer::Result<Plan> plan_batch(const PlanOptions& options);

}  // namespace quelt_app
