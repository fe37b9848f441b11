/*
 * Drives the command registry as the page would, with JSON in and answers out, against real files
 * in a folder of its own. The fixture builds that folder, an AppState whose window folder lies
 * inside it, and a registry, and deletes the folder afterwards. Each test starts with a fresh file
 * counter, so the numbers in expected names count the calls that took one, including those whose
 * job failed.
 */
#include "app/commands/command_registry.hpp"
#include "app/commands/command_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Json;

class Events : public EventEmitter {
public:
    // The lock keeps `lines` whole should a job report from more than one thread.
    void emit(const char*, const ProgressEvent& e) override {
        std::lock_guard lock(mutex);
        lines.push_back(e.to_json());
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Takes the base by value, so the caller's object stays unchanged and one set of arguments can
// serve several variants.
Json with(Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
}

class RegistryTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side apart. `state_` and `registry_`
    // are built from members declared before them, so the order of declaration matters.
    RegistryTest()
        : root_(fs::temp_directory_path() / ("quelt-registry-" + std::to_string(::getpid()))),
          state_(root_ / "tmp" / "quelt-ao-baker"),
          registry_(state_, events_) {
        // Only the root is made here; the window's folder is left for the first command that
        // writes.
        fs::create_directories(root_);
        std::ofstream(root_ / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        // As if dropped on the window (one of them is gone by now).
        state_.access.allow_file(root_ / "tri.obj");
        state_.access.allow_file(root_ / "missing.obj");
    }
    ~RegistryTest() override { fs::remove_all(root_); }
    std::string in(const char* name) const { return (root_ / name).string(); }
    std::string temp(const std::string& name) const { return (state_.temp_dir / name).string(); }
    // Rays are taken as Json so that a test can pass a fraction or a negative number. The default
    // 16 arrives as a signed integer.
    Json bake_args(Json rays = 16) const {
        return {{"inputPath", in("tri.obj")}, {"aoRays", rays},        {"aoRadius", 0.05}, {"aoIntensity", 1},
                {"aoMin", 0.05},              {"cavityStrength", 0}, {"aoSmooth", false}};
    }

    fs::path root_;
    Events events_;
    AppState state_;
    CommandRegistry registry_;
};

// Five calls draw on one counter: native_1, baked_2, converted_3, a failed bake that uses up 4,
// then simplified_5. A counter for each kind would give baked_1 instead.
TEST_F(RegistryTest, FilesAreNumberedAcrossKindsWithGapsForFailures) {
    auto native = registry_.call_and_wait("convert_native_to_glb", {{"inputPath", in("tri.obj")}});
    EXPECT_EQ(native.value, temp("native_1.glb")) << native.error;
    auto baked = registry_.call_and_wait("bake_ao", bake_args());
    EXPECT_EQ(baked.value, temp("baked_2.glb")) << baked.error;
    auto converted = registry_.call_and_wait("write_temp_glb", {{"data", Json::array({1, 2, 3})}});
    EXPECT_EQ(converted.value, temp("converted_3.glb"));

    // The fixture allowed missing.obj, so it passes the access check and fails only in the job,
    // after number 4 was taken.
    auto failed = registry_.call_and_wait("bake_ao", with(bake_args(), "inputPath", in("missing.obj")));
    EXPECT_EQ(failed.error,
              "Failed to read model: Failed to read " + in("missing.obj") + ": No such file or directory (os error 2)");
    auto simplified = registry_.call_and_wait("simplify_mesh", {{"inputPath", in("tri.obj")}, {"targetRatio", 1}, {"algorithm", "quadric"}});
    ASSERT_TRUE(simplified.ok) << simplified.error;
    // A single triangle at ratio 1 leaves nothing to remove, so both counts are 1.
    EXPECT_EQ(simplified.value, (Json{{"path", temp("simplified_5.glb")}, {"original_triangles", 1}, {"simplified_triangles", 1}}));
    EXPECT_TRUE(fs::exists(temp("simplified_5.glb")));
    EXPECT_FALSE(fs::exists(temp("baked_4.glb")));
}

TEST_F(RegistryTest, PathsOutsideThePagesAllowanceAreRefusedAndNothingIsWritten) {
    // The file exists, so a refusal cannot be mistaken for a failed read.
    std::ofstream(root_ / "secret.txt") << "not for the page";
    const std::string secret = in("secret.txt");
    const std::string chosen = in("chosen.glb");
    const std::string elsewhere = in("written_by_page.glb");
    auto native = registry_.call_and_wait("convert_native_to_glb", {{"inputPath", in("tri.obj")}});
    ASSERT_TRUE(native.ok) << native.error;
    const std::string result = native.value.get<std::string>();
    const std::string inside_refusal = " is neither a file opened in this window nor one of its results";
    const std::string output_refusal = " was not chosen in this window's save dialog";

    // Each case carries its full error, since the prefix depends on the step: "Failed to read
    // model" for a bake, "Failed to read" for a conversion. The path is quoted as the page wrote
    // it, even with `..` in it.
    const struct {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"convert_native_to_glb", {{"inputPath", secret}}, "Failed to read: Refused: " + secret + inside_refusal},
        {"convert_native_to_glb", {{"inputPath", "/etc/passwd"}}, "Failed to read: Refused: /etc/passwd" + inside_refusal},
        {"bake_ao", with(bake_args(), "inputPath", secret), "Failed to read model: Refused: " + secret + inside_refusal},
        {"simplify_mesh", {{"inputPath", in("tmp/../secret.txt")}, {"targetRatio", 0.5}, {"algorithm", "quadric"}},
         "Failed to read model: Refused: " + in("tmp/../secret.txt") + inside_refusal},
        {"export_glb", {{"tempPath", "/etc/passwd"}, {"outputPath", chosen}, {"stripTextures", false}},
         "Failed to export: Refused: /etc/passwd" + inside_refusal},
        {"export_glb", {{"tempPath", result}, {"outputPath", elsewhere}, {"stripTextures", false}},
         "Failed to export: Refused: " + elsewhere + output_refusal},
        {"export_glb", {{"tempPath", result}, {"outputPath", elsewhere}, {"stripTextures", true}},
         "Failed to write stripped model: Refused: " + elsewhere + output_refusal},
        {"export_glb", {{"tempPath", result}, {"outputPath", "relative.glb"}, {"stripTextures", false}},
         "Failed to export: Refused: relative.glb" + output_refusal},
    };
    for (const auto& c : cases) {
        auto answer = registry_.call_and_wait(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error, c.error);
    }
    // A permitted path on one side must not carry a forbidden one on the other, so neither target
    // may appear.
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(chosen));
    // Refusals take no file number; the only file in the folder is the result.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(state_.temp_dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"native_1.glb"});

    // Once the user chose it, the export goes through.
    state_.access.allow_output(chosen);
    auto exported = registry_.call_and_wait("export_glb", {{"tempPath", result}, {"outputPath", chosen}, {"stripTextures", false}});
    EXPECT_TRUE(exported.ok) << exported.error;
    EXPECT_TRUE(fs::exists(chosen));

    // The compressed exports name their extension; an unknown codec writes nothing.
    const std::string before = bytes_of(chosen);
    // `none` has to come last: it puts the plain copy back in `chosen`, and the check after the
    // loop compares against that.
    for (const auto& [codec, extension] : {std::pair<const char*, const char*>{"meshopt", "EXT_meshopt_compression"},
                                          {"draco", "KHR_draco_mesh_compression"}, {"none", nullptr}}) {
        auto compressed = registry_.call_and_wait(
            "export_glb", {{"tempPath", result}, {"outputPath", chosen}, {"stripTextures", false}, {"compress", codec}});
        ASSERT_TRUE(compressed.ok) << codec << ": " << compressed.error;
        const std::string written = bytes_of(chosen);
        // The extension's name stands as plain text in the JSON part of the GLB, so a search
        // through the bytes finds it.
        if (extension != nullptr) {
            EXPECT_NE(written.find(extension), std::string::npos) << codec;
        } else {
            EXPECT_EQ(written, before) << "without a codec the export is the result's copy";
        }
    }
    auto unknown = registry_.call_and_wait(
        "export_glb", {{"tempPath", result}, {"outputPath", chosen}, {"stripTextures", false}, {"compress", "zip"}});
    EXPECT_EQ(unknown.error, "Failed to export: unknown compression zip");
    EXPECT_EQ(bytes_of(chosen), before);
}

TEST_F(RegistryTest, CancellationProtocol) {
    // A cancel with no job running changes nothing visible; the next bake
    // clears it and runs to its end.
    EXPECT_TRUE(registry_.call_and_wait("cancel_bake", nullptr).value.is_null());
    // Had the flag stayed up, this bake would fail as the next one does.
    EXPECT_TRUE(registry_.call_and_wait("bake_ao", bake_args()).ok);

    // A cancel that arrives while the job runs: here, between taking the job
    // and running it. The bake fails and writes nothing; its number is used.
    CommandCall call = registry_.call("bake_ao", bake_args());
    // `call` hands back the job without starting it, so the cancel lands exactly between the two
    // with no thread or timing involved.
    registry_.call_and_wait("cancel_bake", Json::object());
    CommandAnswer answer = std::get<CommandJob>(call)();
    EXPECT_EQ(answer.error, "AO baking failed: Cancelled");
    EXPECT_FALSE(fs::exists(temp("baked_2.glb")));
    // The first bake took 1 and the cancelled one 2, so this file is number 3.
    EXPECT_EQ(registry_.call_and_wait("write_temp_glb", {{"data", Json::array()}}).value, temp("converted_3.glb"));
    // An empty array is valid input and still yields a file.
    EXPECT_EQ(fs::file_size(temp("converted_3.glb")), 0u);
}

TEST_F(RegistryTest, ArgumentErrorsNameTheKeyAndRunNothing) {
    const struct {
        const char* command;
        Json args;
        // The first key decoded is the one reported: a bake given only `aoRays` is missing several
        // keys, and the error names `inputPath`.
        const char* key;
    } cases[] = {
        {"bake_ao", Json(bake_args(64.5)), "aoRays"},
        {"bake_ao", Json(bake_args(-1)), "aoRays"},
        {"bake_ao", with(bake_args(), "aoSmooth", 1), "aoSmooth"},
        {"bake_ao", Json{{"aoRays", 1}}, "inputPath"},
        {"write_temp_glb", {{"data", Json::array({1, 256})}}, "data"},
        {"write_temp_icon", {{"data", Json::array({-1})}}, "data"},
        {"write_temp_glb", {{"data", "AAEC"}}, "data"},
        {"simplify_mesh", {{"inputPath", "x"}, {"targetRatio", "0.5"}, {"algorithm", "quadric"}}, "targetRatio"},
        {"export_glb", {{"tempPath", "a"}, {"outputPath", "b"}}, "stripTextures"},
        {"convert_native_to_glb", nullptr, "inputPath"},
        {"bake_ao", with(bake_args(), "aoGround", "yes"), "aoGround"},
        {"convert_native_to_glb", {{"inputPath", in("tri.obj")}, {"smoothNormals", 181}}, "smoothNormals"},
        {"convert_native_to_glb", {{"inputPath", in("tri.obj")}, {"smoothNormals", "30"}}, "smoothNormals"},
    };
    for (const auto& c : cases) {
        // Uses `call` and not call_and_wait, because the kind of result matters: a bad argument
        // must give an answer at once and not a job.
        CommandCall call = registry_.call(c.command, c.args);
        ASSERT_TRUE(std::holds_alternative<CommandAnswer>(call)) << c.command;
        const CommandAnswer& answer = std::get<CommandAnswer>(call);
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.error.find(std::string("`") + c.key + "`"), std::string::npos) << answer.error;
        EXPECT_NE(answer.error.find(std::string("`") + c.command + "`"), std::string::npos) << answer.error;
    }
    EXPECT_TRUE(events_.lines.empty());
    // No number was taken by any of them.
    EXPECT_EQ(registry_.call_and_wait("write_temp_glb", {{"data", Json::array()}}).value, temp("converted_1.glb"));
    EXPECT_EQ(registry_.call_and_wait("Bake_AO", bake_args()).error, "Unknown command: Bake_AO");
}

// Binary mode leaves the bytes as they are on disk, so they can be compared exactly. A file that
// cannot be opened gives an empty vector.
std::vector<char> bytes_of(const Json& path) {
    std::ifstream in(path.get<std::string>(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RegistryTest, LaterOptionsAreOptionalAndChangeNothingWhenOff) {
    std::ofstream(root_ / "quad.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    state_.access.allow_file(root_ / "quad.obj");
    auto convert = [&](Json extra) {
        Json args = {{"inputPath", in("quad.obj")}};
        // Adds the extra keys to the input path, so an empty object gives a plain conversion.
        args.update(extra);
        auto answer = registry_.call_and_wait("convert_native_to_glb", args);
        EXPECT_TRUE(answer.ok) << answer.error;
        return answer.value;
    };
    const Json plain = convert(Json::object());
    // Null counts as not given, so the output must match the plain one byte for byte, although its
    // file number differs.
    EXPECT_EQ(bytes_of(convert({{"smoothNormals", nullptr}})), bytes_of(plain));
    const Json smoothed = convert({{"smoothNormals", 30}});
    auto read = quelt_optimizer::read_glb(smoothed.get<std::string>());
    ASSERT_TRUE(read.ok());
    // Both triangles of the quad lie in one plane, so smoothing lets them share corners: four
    // vertices, not six.
    EXPECT_EQ(read->json["accessors"][read->json["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<size_t>()]["count"], 4);
    // A GLB keeps the normals it has: the smoothed one comes back as it is.
    state_.access.allow_file(smoothed.get<std::string>());
    // The input ends in .glb, so smoothing applies only where normals are missing, and even 90
    // degrees changes nothing here.
    auto again = registry_.call_and_wait("convert_native_to_glb", {{"inputPath", smoothed}, {"smoothNormals", 90}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(bytes_of(again.value), bytes_of(smoothed));

    Json base = with(bake_args(), "inputPath", in("quad.obj"));
    auto without = registry_.call_and_wait("bake_ao", base);
    // False must give the same bytes as leaving the key out, which also needs a bake to be
    // repeatable. True must differ, which shows that the option reaches the bake.
    auto off = registry_.call_and_wait("bake_ao", with(base, "aoGround", false));
    auto on = registry_.call_and_wait("bake_ao", with(base, "aoGround", true));
    ASSERT_TRUE(without.ok && off.ok && on.ok) << without.error << off.error << on.error;
    EXPECT_EQ(bytes_of(off.value), bytes_of(without.value));
    EXPECT_NE(bytes_of(on.value), bytes_of(without.value));
}

TEST_F(RegistryTest, TempWritersAndPanics) {
    const auto first = registry_.call_and_wait("write_temp_icon", {{"data", Json::array({1})}});
    const auto second = registry_.call_and_wait("write_temp_icon", {{"data", Json::array({2, 3})}});
    // The icon has one path and no number, so the second write replaces the first: 2 bytes remain,
    // not 3.
    EXPECT_EQ(first.value, second.value);
    EXPECT_EQ(fs::file_size(second.value.get<std::string>()), 2u);

    // Wraps a throwing body directly, since no command is needed to show that the exception ends
    // up as an answer.
    auto panicking = guarded_job([]() -> CommandAnswer { throw std::bad_alloc(); });
    EXPECT_EQ(panicking().error, "Task panicked: std::bad_alloc");

    // A temporary folder that cannot be created (a file sits in its place).
    AppState blocked(root_ / "tri.obj" / "sub");
    // A second registry with a state of its own; tri.obj is a regular file, so no folder can be
    // made beneath it.
    CommandRegistry registry(blocked, events_);
    EXPECT_EQ(registry.call_and_wait("write_temp_icon", {{"data", Json::array()}}).error,
              "Failed to create temp dir: Not a directory");
}

}  // namespace
}  // namespace quelt_app
