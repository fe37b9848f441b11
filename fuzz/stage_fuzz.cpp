// Fuzz target for the two processing stages. The first byte picks how the
// rest becomes a document: a GLB file (any JSON a hostile file can hold) or an
// OBJ text (a valid single-mesh document with hostile geometry: NaN and huge
// coordinates, degenerate and repeated triangles). The second byte sets the
// stage parameters. The document then goes through the AO bake with a few
// rays and through both simplifiers, each on its own copy, and the simplified
// documents are baked once more, as the application lets a user do.
//
// Beyond "no crash, no undefined behaviour": a stage that succeeds and
// changes the document leaves buffers[0].byteLength equal to the binary
// chunk's length (when the document has that entry), and the document must
// still be writable as GLB.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "embree_stage/vertex_ao.hpp"
#include "mesh_prep/mesh_prep.hpp"
#include "glb/glb.hpp"
#include "simplify_stage/simplify_stage.hpp"

using namespace quelt_optimizer;

namespace {

class Quiet : public ProgressReporter {
public:
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return false; }
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "stage_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

// `input` is what the stage was given: a stage that found nothing to change
// hands it on as it came, whose buffer length may fall short of the padded
// chunk, as glTF allows.
void check_consistent(const GlbData& glb, const char* stage, const GlbData& input) {
    const bool unchanged = glb.json == input.json && glb.bin == input.bin;
    auto buffers = glb.json.find("buffers");
    if (!unchanged && buffers != glb.json.end() && buffers->is_array() && !buffers->empty() &&
        (*buffers)[0].is_object() && (*buffers)[0].contains("byteLength")) {
        // find, not operator[]: a const lookup of a missing key is undefined.
        const Json& length = *(*buffers)[0].find("byteLength");
        if (!length.is_number_unsigned() || length.get<uint64_t>() != glb.bin.size()) {
            fail(stage, "buffers[0].byteLength does not follow the binary chunk");
        }
    }
    if (auto bytes = assemble_glb_bytes(glb); !bytes) fail(stage, bytes.error().describe());
}

// Keeps each input cheap: the stages are linear in the vertex count, and an
// accessor may claim millions of zero-filled elements within the reader's
// allowance.
bool small_enough(const Json& doc) {
    auto accessors = doc.find("accessors");
    if (accessors == doc.end() || !accessors->is_array()) return true;
    for (const Json& a : *accessors) {
        if (!a.is_object()) continue;
        auto count = a.find("count");
        if (count != a.end() && count->is_number_unsigned() && count->get<uint64_t>() > 20000) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t knobs = data[1];
    data += 2;
    size -= 2;
    auto glb = (mode % 2 == 0) ? parse_glb_bytes(data, size) : parse_obj_bytes(data, size, "fuzz.obj");
    if (!glb || !small_enough(glb->json)) return 0;

    const uint64_t rays = knobs % 5;  // 0 to 4 rays, detail pass when bit 3 is set
    const float cavity = (knobs & 8) ? 0.7f : 0.0f;
    const uint64_t softening = (knobs >> 4) % 3;
    const float ratio = static_cast<float>((knobs >> 6) + 1) * 0.25f;  // 0.25 to 1.0
    Quiet quiet;

    GlbData baked = *glb;
    if (run_vertex_ao(baked, {.rays = rays, .softening_passes = softening, .cavity = cavity}, {}, quiet)) {
        check_consistent(baked, "bake", *glb);
    }

    // The model options on the same document: welded, smoothed at the knob's
    // angle, and smoothed where normals are missing; each must stay bakeable.
    for (int variant = 0; variant < 3; ++variant) {
        ImportOptions options;
        options.weld = variant == 0;
        if (variant > 0) options.smooth_normals_degrees = static_cast<float>(knobs % 181);
        options.smooth_only_missing_normals = variant == 2;
        GlbData prepared = *glb;
        if (!prepare_meshes(prepared, options)) continue;
        check_consistent(prepared, "prepare", *glb);
        const GlbData before_bake = prepared;
        if (run_vertex_ao(prepared, {.rays = 1, .ground = variant == 1}, {}, quiet)) {
            check_consistent(prepared, "bake after prepare", before_bake);
        }
    }

    for (const char* algorithm : {"quadric", "meshopt"}) {
        GlbData simplified = *glb;
        if (!run_simplify(simplified, algorithm, quiet, ratio)) continue;
        check_consistent(simplified, algorithm, *glb);
        const GlbData before_bake = simplified;
        if (run_vertex_ao(simplified, {.rays = 1}, {}, quiet)) {
            check_consistent(simplified, "bake after simplify", before_bake);
        }
    }
    return 0;
}
