// The bytes of every file the window's commands write, held against digests
// taken before the code that writes them was restructured. A changed digest
// means a changed file for every user who bakes the same model again: change
// one only for a change of behaviour that is meant, and say so.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/commands/command_registry.hpp"
#include "app/commands/command_test_support.hpp"
#include "glb/test_document.hpp"

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Json;

// Hashes the file as raw bytes and answers lower-case hex, the form the stored digests are written
// in. Nothing is normalised first, so a single different byte anywhere in the file gives another
// digest.
std::string sha256_of_file(const std::string& path) {
    const std::string bytes = bytes_of(path);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two digits for each of the 32 digest bytes plus the terminating zero that sodium_bin2hex
    // writes: 65 characters. The return turns the array into a std::string up to that zero.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Rolling terrain under a hovering tetrahedron, indexed, so that the extra
// passes find neighbours, the detail pass hollows and the ground a gap.
quelt_optimizer::GlbData terrain_under_a_tetrahedron() {
    quelt_test::DocBuilder doc;
    std::vector<quelt_test::DocBuilder::Vec3> terrain;
    std::vector<uint32_t> triangles;
    // 81 vertices in rows of nine, x and z running from -1 to 1 in steps of 0.25. The height stays
    // within 0.12 of zero, which leaves a gap below the tetrahedron's base at 0.2.
    for (int z = 0; z < 9; ++z) {
        for (int x = 0; x < 9; ++x) {
            const float px = static_cast<float>(x) / 4.0f - 1.0f;
            const float pz = static_cast<float>(z) / 4.0f - 1.0f;
            terrain.push_back({px, 0.12f * std::sin(4.0f * px) * std::cos(3.0f * pz), pz});
        }
    }
    for (uint32_t z = 0; z < 8; ++z) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t a = z * 9 + x;
            // Splits a cell into two triangles that share vertices with their neighbours. The
            // first cell gives 0, 9, 1 and 1, 9, 10; this winding turns the faces up, towards the
            // tetrahedron. The 64 cells make 128 triangles.
            triangles.insert(triangles.end(), {a, a + 9, a + 1, a + 1, a + 9, a + 10});
        }
    }
    doc.primitive(terrain, {}, triangles);
    doc.primitive({{0.1f, 0.2f, 0.1f}, {0.5f, 0.2f, 0.1f}, {0.1f, 0.2f, 0.5f}, {0.2f, 0.6f, 0.2f}}, {},
                  {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
    // The nodes carry no transform, so both meshes stand in the scene at the coordinates given
    // above.
    doc.glb.json["nodes"] = {{{"mesh", 0}}, {{"mesh", 1}}};
    doc.glb.json["scenes"] = {{{"nodes", {0, 1}}}};
    return doc.glb;
}

// Gives a test its own model file, state and registry in a folder named after the process id, so
// that test processes running side by side don't overwrite each other's files.
class WindowDigests : public ::testing::Test {
protected:
    WindowDigests()
        : root_(fs::temp_directory_path() / ("quelt-window-digests-" + std::to_string(::getpid()))),
          state_(root_ / "tmp" / "quelt-ao-baker"),
          registry_(state_, events_) {
        // sodium_init answers 0 the first time and 1 when the library is already set up, so a
        // second fixture in the same process passes too. It has to run before the first hash.
        EXPECT_GE(sodium_init(), 0);
        fs::create_directories(root_);
        EXPECT_TRUE(quelt_optimizer::write_glb(terrain_under_a_tetrahedron(), scene()).ok());
        // Commands are called through the registry as the window calls them, so the scene is
        // entered in the state's access list before one of them names it.
        state_.access.allow_file(scene());
    }
    ~WindowDigests() override { fs::remove_all(root_); }
    std::string scene() const { return (root_ / "scene.glb").string(); }
    std::string saved() const { return (root_ / "saved.glb").string(); }
    // Starts from a plain bake and replaces only the keys given: a change of cavityStrength to 0.5
    // still casts 64 rays at radius 0.2. Empty braces arrive as a null Json, which update would
    // reject by throwing, hence the check for an object.
    Json bake(Json changes) const {
        Json args = {{"inputPath", scene()}, {"aoRays", 64},         {"aoRadius", 0.2},  {"aoIntensity", 1.0},
                     {"aoMin", 0.05},        {"cavityStrength", 0.0}, {"aoSmooth", false}};
        if (changes.is_object()) args.update(changes);
        return args;
    }
    // Runs the command and answers the digest of the file it names.
    std::string digest_of(const char* command, const Json& args) {
        // A command answers its path as a plain string, as the "path" member of an object, or not
        // at all. A failed command yields an empty text, which equals no stored digest, so its row
        // fails while the rows after it still run.
        CommandAnswer answer = registry_.call_and_wait(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
        if (!answer.ok) return "";
        // Exports answer nothing: the file is where the save dialog put it.
        const Json& path = answer.value.is_string() ? answer.value
                           : answer.value.is_null() ? args["outputPath"]
                                                    : answer.value["path"];
        return sha256_of_file(path.get<std::string>());
    }

    // Members are built in this order, whatever the constructor's list says: root_ must come
    // before state_, whose folder is derived from it, and events_ and state_ before registry_,
    // which is constructed from both.
    fs::path root_;
    NoEvents events_;
    AppState state_;
    CommandRegistry registry_;
};

TEST_F(WindowDigests, EveryCommandWritesTheStoredBytes) {
    // The rows share one fixture and run from top to bottom. The row for live colours names no
    // input, only generation 1, so it depends on the live final pass just above it and must stay
    // behind it.
    const struct {
        const char* what;
        const char* command;
        Json args;
        const char* digest;
    } cases[] = {
        {"convert", "convert_native_to_glb", {{"inputPath", scene()}},
         "84e23b00e99fd1d05252e0f9748fb6558aee9bcf475d0ebafc5d078411ceeb5b"},
        {"convert, smooth normals", "convert_native_to_glb", {{"inputPath", scene()}, {"smoothNormals", 30}},
         "4da1d81305b28bf74713e5677474151d7795812cdfef98f466421f8742ca600e"},
        {"bake", "bake_ao", bake({}),
         "733e492f46d337d7ac528dd1a04b0092437c14fa438d2fc203b32e7037df38ee"},
        {"bake with detail and extra passes", "bake_ao", bake({{"cavityStrength", 0.5}, {"aoSmooth", true}}),
         "91d4e8a548ae21e32c38f8cba48592e8d8097967802f7fc0f59c266da8661864"},
        {"bake on the ground, dimmed", "bake_ao", bake({{"aoGround", true}, {"aoIntensity", 0.6}, {"aoMin", 0.3}}),
         "17a98fc658fe483b77230f9497c1a0cd68343e8326ee631d0b8dde7a6c705b46"},
        {"simplify, quadric", "simplify_mesh", {{"inputPath", scene()}, {"targetRatio", 0.5}, {"algorithm", "quadric"}},
         "feea2624690aa1d399e850b5cb7d806be89454f52407e0ea45ed302461f11db5"},
        {"simplify, meshopt", "simplify_mesh", {{"inputPath", scene()}, {"targetRatio", 0.3}, {"algorithm", "meshopt"}},
         "db1b93647aa3fcfee03695d78aae16dc861321afb9f6d53b604605e67d096e09"},
        {"live final pass", "live_ao_pass", bake({{"generation", 1}, {"final", true}, {"cavityStrength", 0.5}}),
         "79ab6a7bc9c27d91678d2dd0d6eed3fc6f10386384ad5e59660a825159f9261a"},
        {"live colours written", "live_ao_colours",
         {{"generation", 1}, {"aoIntensity", 0.5}, {"aoMin", 0.1}, {"write", true}},
         "107bc59d8aba1e4c5ecd961ec284366e620f8d23405c2df8066f5eae3373bcd4"},
        {"export, stripped", "export_glb", {{"tempPath", scene()}, {"outputPath", saved()}, {"stripTextures", true}},
         "84e23b00e99fd1d05252e0f9748fb6558aee9bcf475d0ebafc5d078411ceeb5b"},  // nothing to strip: convert's bytes
    };
    // The export is the one row that chooses its own output path, so that path is allowed before
    // the loop starts.
    state_.access.allow_output(saved());
    for (const auto& c : cases) EXPECT_EQ(digest_of(c.command, c.args), c.digest) << c.what;
}

}  // namespace
}  // namespace quelt_app
