// The model container and its readers and writer.
//
// Every model the back end processes is held as a `GlbData`: the glTF JSON
// document plus the bytes of the GLB binary chunk (buffer 0). `read_glb` is the
// single entry point for model files: it parses GLB itself and hands OBJ, STL
// and 3MF files to the importers, which build the same container (a single-mesh
// document, see imported_mesh.hpp). `write_glb` writes a container back out.
//
// The container validates nothing about the glTF content. Whoever changes
// `json` or `bin` keeps them consistent (a stage that appends to `bin` also
// updates buffers[0].byteLength); `write_glb` writes both exactly as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "glb/file_io.hpp"

namespace quelt_optimizer {

// The generic JSON value: objects are std::map, so members stay in ascending
// byte order of the key, and numbers keep their unsigned, signed or float kind.
using Json = nlohmann::json;

struct GlbData {
    Json json;                  // the glTF document
    std::vector<uint8_t> bin;   // the binary chunk, padding included; empty if none
};

// Limits that keep a small hostile file from asking for unbounded memory.
// The file extensions `read_glb` reads (lower case, without the dot), in the
// order messages list them. The page and the batch planner take them from
// here.
inline constexpr std::array<std::string_view, 4> kReadableExtensions = {"glb", "stl", "obj", "3mf"};

// The angle that smoothing normals stops at when none is given.
inline constexpr float kDefaultSmoothNormalsDegrees = 30.0f;

struct ImportOptions {
    // Vertices a model may expand to: a 3MF build once its components are
    // instanced, an OBJ or text STL once every face corner is its own
    // vertex. The size is counted before anything is built; a larger model
    // fails with a message that names its count. (A binary STL is bounded by
    // its own size.)
    uint64_t max_vertices = uint64_t{1} << 26;

    // Mesh preparation after the read, done by `prepare_meshes` (mesh_prep
    // module), which the jobs call right after `read_glb`. Off by default:
    // a default read gives the file's vertices as they are.
    bool weld = false;
    // Degrees, 0 to 180: edges whose faces meet at a larger angle stay sharp.
    // Replaces stored normals; implies welding.
    std::optional<float> smooth_normals_degrees;
    // Smooth only primitives that have no normals at all (the window's
    // choice for models that arrive without them); others stay untouched.
    bool smooth_only_missing_normals = false;
};

// Inflated model data of one 3MF package (all its .model parts together) is
// capped at this many bytes, whatever the package's entries claim.
inline constexpr uint64_t kMax3mfModelBytes = uint64_t{512} << 20;

// A fixed name that says less than it does: reads any model file the back
// end takes, not only GLB, into a GLB container.
// Reads a model file, choosing the reader by the extension of `path` (any
// letter case): "glb" is parsed here, "obj", "stl" and "3mf" go to the
// importers. The file's contents never choose the format.
Result<GlbData> read_glb(const std::string& path, const ImportOptions& options = {});

// Writes `glb` as a GLB file: compact key-sorted JSON chunk padded with spaces,
// and a binary chunk padded with zeros when `bin` is not empty. The file is
// written with `write_file_atomically`, straight from the container (the
// binary chunk is not copied on the way): a failed write leaves whatever was
// at `path` before.
Result<void> write_glb(const GlbData& glb, const std::string& path, FileMode mode = FileMode::Shared);

// Parses the bytes of a GLB file (no extension dispatch). Exposed for tests
// and fuzzing; `read_glb` uses it after reading the file.
Result<GlbData> parse_glb_bytes(const uint8_t* data, size_t size);

// Assembles the bytes of a GLB file from a container (what `write_glb` writes).
Result<std::vector<uint8_t>> assemble_glb_bytes(const GlbData& glb);

// The importers, called by `read_glb`; each returns the imported mesh document.
Result<GlbData> read_obj(const std::string& path, const ImportOptions& options = {});
Result<GlbData> read_stl(const std::string& path, const ImportOptions& options = {});
Result<GlbData> read_3mf(const std::string& path, const ImportOptions& options = {});

// In-memory forms of the importers, for tests, fuzzing and benchmarks. `path`
// is used only in messages.
Result<GlbData> parse_obj_bytes(const uint8_t* data, size_t size, const std::string& path,
                                const ImportOptions& options = {});
Result<GlbData> parse_stl_bytes(const uint8_t* data, size_t size, const ImportOptions& options = {});
Result<GlbData> parse_3mf_bytes(const uint8_t* data, size_t size, const ImportOptions& options = {});

}  // namespace quelt_optimizer
