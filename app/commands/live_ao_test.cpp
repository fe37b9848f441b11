/*
 * Exercises live passes at two levels. The fixture tests send commands through a registry on a
 * small model in a directory of their own, and compare the colours answered with the colours or
 * bytes of files that real bakes write. The plain tests drive LiveAo directly, one for the
 * generation rules and one for the kept scene. File numbers such as baked_2 are part of what is
 * checked, so the order of calls within a test matters: one more written file would shift the
 * names that follow.
 */
#include "app/commands/live_ao.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/commands/command_registry.hpp"
#include "app/commands/command_test_support.hpp"
#include "accessors/accessors.hpp"

namespace quelt_app {
namespace {

namespace fs = std::filesystem;
using quelt_optimizer::Json;

// Four characters decode to at most three bytes, so a buffer as long as the text is large enough;
// 16 characters without padding become 12 bytes and the rest is cut off. With no end pointer
// given, the decoder fails on text it cannot read to the end, which the expectation reports.
std::vector<uint8_t> from_base64(const std::string& text) {
    std::vector<uint8_t> bytes(text.size());
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

// A floor under a roof: the floor's vertices are partly occluded, so colours
// and intensities make a difference.
constexpr char kRoofOverFloor[] =
    "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\n"
    "v -0.5 0.3 -0.5\nv 0.5 0.3 -0.5\nv 0.5 0.3 0.5\nv -0.5 0.3 0.5\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\n";

class LiveAoTest : public ::testing::Test {
protected:
    // The process id in the directory name keeps test processes that run at the same time apart.
    // The model must exist before it is allowed and before a command names it.
    LiveAoTest()
        : root_(fs::temp_directory_path() / ("quelt-live-" + std::to_string(::getpid()))),
          state_(root_ / "tmp" / "quelt-ao-baker"),
          registry_(state_, events_) {
        fs::create_directories(root_);
        std::ofstream(root_ / "roof.obj") << kRoofOverFloor;
        state_.access.allow_file(root_ / "roof.obj");
    }
    // Runs before the members are destroyed, so root_ is still valid here.
    ~LiveAoTest() override { fs::remove_all(root_); }
    std::string temp(const std::string& name) const { return (state_.temp_dir / name).string(); }
    // The same settings serve bakes and passes, so a difference between their results cannot come
    // from the arguments. A test changes what it needs on the returned copy.
    Json settings(uint64_t rays, double intensity = 1.0) const {
        return {{"inputPath", (root_ / "roof.obj").string()},
                {"aoRays", rays},
                {"aoRadius", 0.5},
                {"aoIntensity", intensity},
                {"aoMin", 0.05},
                {"cavityStrength", 0.4},
                {"aoSmooth", true}};
    }
    // A pass is a bake's settings plus a generation. The "final" key is left out for a preview
    // rather than set to false, so the default of the command is used as well.
    Json pass(uint64_t generation, uint64_t rays, bool final = false) const {
        Json args = settings(rays);
        args["generation"] = generation;
        if (final) args["final"] = true;
        return args;
    }
    size_t files_in_temp() const {
        // The directory may not exist before a first file is written, and iterating over a missing
        // one would throw.
        if (!fs::exists(state_.temp_dir)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(state_.temp_dir), fs::directory_iterator()));
    }

    // Members are built in this order: state_ takes its path from root_, and registry_ takes
    // state_ and events_, so the registry has to come last.
    fs::path root_;
    NoEvents events_;
    AppState state_;
    CommandRegistry registry_;
};

// The colours of every primitive of a written file, as the page gets them.
std::vector<std::vector<uint8_t>> colours_in_file(const std::string& path) {
    auto glb = quelt_optimizer::read_glb(path);
    EXPECT_TRUE(glb.ok());
    std::vector<std::vector<uint8_t>> colours;
    // Goes through meshes and then their primitives, because the result is compared by position
    // with the primitives of an answer.
    for (const Json& mesh : glb->json["meshes"]) {
        for (const Json& prim : mesh["primitives"]) {
            // Takes the accessor's bytes undecoded. They can equal an answer only if the file
            // stores four colour bytes per vertex in the same vertex order.
            auto raw = quelt_optimizer::read_accessor_raw(prim["attributes"]["COLOR_0"].get<uint64_t>(),
                                                          glb->json["accessors"], glb->json, glb->bin);
            colours.push_back(*raw);
        }
    }
    return colours;
}

// One byte list per primitive, in the order of the answer, to match colours_in_file.
std::vector<std::vector<uint8_t>> colours_answered(const Json& answer) {
    std::vector<std::vector<uint8_t>> colours;
    for (const Json& prim : answer["primitives"]) colours.push_back(from_base64(prim["colors"].get<std::string>()));
    return colours;
}

TEST_F(LiveAoTest, PassesWriteNothingAndTheFinalOneWritesTheBytesOfABake) {
    // Both previews and the final pass below use generation 1, as one series from coarse to fine
    // does.
    for (uint64_t rays : {4, 16}) {
        auto coarse = registry_.call_and_wait("live_ao_pass", pass(1, rays));
        ASSERT_TRUE(coarse.ok) << coarse.error;
        EXPECT_EQ(coarse.value["generation"], 1);
        size_t colour_bytes = 0;
        for (const auto& colours : colours_answered(coarse.value)) colour_bytes += colours.size();
        // Four bytes per vertex, so the count in the answer must agree with the colours actually
        // sent.
        EXPECT_EQ(coarse.value["vertices"].get<size_t>() * 4, colour_bytes);
        EXPECT_FALSE(coarse.value.contains("path"));
    }
    EXPECT_EQ(files_in_temp(), 0u);

    auto final = registry_.call_and_wait("live_ao_pass", pass(1, 64, true));
    ASSERT_TRUE(final.ok) << final.error;
    EXPECT_EQ(final.value["path"], temp("baked_1.glb"));  // the passes took no number
    // A normal bake with the same 64 rays takes the next number, 2, and its file must equal the
    // final pass's byte for byte.
    auto baked = registry_.call_and_wait("bake_ao", settings(64));
    ASSERT_TRUE(baked.ok) << baked.error;
    EXPECT_EQ(bytes_of(temp("baked_1.glb")), bytes_of(temp("baked_2.glb")));
    // What the page shows is what the file holds.
    EXPECT_EQ(colours_answered(final.value), colours_in_file(temp("baked_1.glb")));
}

TEST_F(LiveAoTest, APreviewWithoutDetailShowsWhatABakeWithItsRaysWrites) {
    // The preview's kept scene settles orientations once; the colours must
    // not differ for it (a second pass uses the kept scene), nor for any of
    // the bake's options, placement included, which needs a scene of its own,
    // nor for the maps and where they go.
    const Json options[] = {
        Json::object(),
        {{"aoPlaceNodes", true}, {"aoSeamless", true}, {"aoAreaSamples", true}, {"aoMaxError", 2}, {"aoModel", "classic"}},
        {{"aoSeamless", true}},
        {{"aoPack", "r=ao,g=thickness,b=curvature"}},
        {{"aoMap", "thickness"}, {"aoTarget", "green"}},
        {{"aoMap", "thickness"}},
    };
    // The number goes up for each set of options because bake_ao stops the live series: after the
    // bake that follows generation 2, a pass of 2 would be refused, while 3 may run.
    uint64_t generation = 2;
    for (const Json& extra : options) {
        Json args = pass(generation++, 32);
        // A preview casts fewer rays for the detail pass than a bake does, so the two can agree
        // exactly only with that detail switched off.
        args["cavityStrength"] = 0;
        args.update(extra);
        // The first pass builds the scene and the second finds it kept. Comparing only the second
        // with the bake puts the reused scene to the test.
        ASSERT_TRUE(registry_.call_and_wait("live_ao_pass", args).ok);
        auto preview = registry_.call_and_wait("live_ao_pass", args);
        ASSERT_TRUE(preview.ok) << preview.error;
        Json bake = settings(32);
        bake["cavityStrength"] = 0;
        bake.update(extra);
        auto baked = registry_.call_and_wait("bake_ao", bake);
        ASSERT_TRUE(baked.ok) << baked.error;
        // bake_ao answers with the path itself, not with an object that holds a "path" as a final
        // live pass does.
        EXPECT_EQ(colours_answered(preview.value), colours_in_file(baked.value.get<std::string>())) << extra;
    }
}

TEST_F(LiveAoTest, PassesFollowAModelFileThatChanges) {
    auto before = registry_.call_and_wait("live_ao_pass", pass(1, 4));
    ASSERT_TRUE(before.ok) << before.error;
    // The floor alone now: the scene kept from the first pass must not serve.
    std::ofstream(root_ / "roof.obj") << "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nf 1 3 2\nf 1 4 3\n";
    // The generation is the same and nothing was stopped in between, so only the changed file
    // stamp can turn the kept scene away. Had it been used, the vertex count would not have
    // dropped.
    auto after = registry_.call_and_wait("live_ao_pass", pass(1, 4));
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_LT(after.value["vertices"].get<uint64_t>(), before.value["vertices"].get<uint64_t>());
}

// Copies that keep the old file's size and time (cp -p, rsync -t, an archive
// unpacked) and edits in place with the time set back are new models too.
TEST_F(LiveAoTest, ACopyWithTheSameSizeAndTimeIsANewModel) {
    // The same roof, higher: the same size in bytes, less shadow on the floor.
    std::string higher = kRoofOverFloor;
    // Replaces the four roof heights. "0.9" is as long as "0.3", so the size stays the same, and
    // the search can resume at the same place because the new text no longer matches.
    for (size_t at = higher.find("0.3"); at != std::string::npos; at = higher.find("0.3", at)) higher.replace(at, 3, "0.9");
    const fs::path roof = root_ / "roof.obj";
    const struct {
        const char* what;
        bool in_place;
    } cases[] = {{"renamed over it", false}, {"rewritten in place", true}};
    // The two cases use generations 1 and 2, then 3 and 4. A newer generation alone does not drop
    // the kept scene, so the second pass of each case still depends on the stamp.
    uint64_t generation = 1;
    for (const auto& c : cases) {
        // Puts the low roof back, since the first case leaves the high one in place.
        std::ofstream(roof, std::ios::trunc) << kRoofOverFloor;
        auto before = registry_.call_and_wait("live_ao_pass", pass(generation++, 16));
        ASSERT_TRUE(before.ok) << before.error;
        const auto time = fs::last_write_time(roof);
        if (c.in_place) {
            // Opening for both reading and writing does not truncate: the file keeps its inode,
            // and text of equal length covers all of the old. Size, inode and modification time
            // then match, which leaves the change time to tell the versions apart.
            std::ofstream(roof, std::ios::in | std::ios::out) << higher;
        } else {
            // The copy exists beside the original before the rename, so it has an inode of its
            // own, and the rename carries that inode over to the old name.
            std::ofstream(root_ / "copy.obj") << higher;
            fs::last_write_time(root_ / "copy.obj", time);
            fs::rename(root_ / "copy.obj", roof);
        }
        // Needed after the write in place, which moved the modification time on; the renamed copy
        // already has the old time.
        fs::last_write_time(roof, time);
        // Guards the setup: with another size the stamp would differ for that reason alone and the
        // case would prove nothing.
        ASSERT_EQ(fs::file_size(roof), std::string(kRoofOverFloor).size()) << c.what;
        auto after = registry_.call_and_wait("live_ao_pass", pass(generation++, 16));
        ASSERT_TRUE(after.ok) << after.error;
        EXPECT_NE(colours_answered(after.value), colours_answered(before.value)) << c.what;
    }
}

// The generation rules alone, without a model or a ray: each row is a
// sequence of steps and what each one answers.
TEST(LiveAoGenerations, BeginCurrentKeepAndStop) {
    // Keep and Stop ignore the expected value, and Stop and LastFlag ignore the generation; the
    // rows fill those places with false and 0.
    enum Op { Begin, Current, Keep, KeptFor, Stop, LastFlag };
    struct Step {
        Op op;
        uint64_t generation;
        bool expected;  // Begin: may run; Current: may deliver; KeptFor: something kept; LastFlag: the
                        // last pass that ran was told to end
    };
    // In the row where a stop refuses everything, begin(5) makes 5 the newest and the stop records
    // 5. current(5) then fails although 5 is still the newest, begin(5) is refused, and begin(6)
    // runs because 6 is above both numbers.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"0 is a valid first generation", {{Begin, 0, true}, {Current, 0, true}}},
        {"a newer one supersedes", {{Begin, 3, true}, {Begin, 4, true}, {Current, 3, false}, {Current, 4, true}}},
        {"the same one again may run", {{Begin, 3, true}, {Begin, 3, true}, {Current, 3, true}}},
        // ...and leaves the running pass alone.
        {"an older one is refused", {{Begin, 5, true}, {Begin, 4, false}, {Current, 5, true}, {LastFlag, 0, false}}},
        {"a stop refuses everything up to the newest",
         {{Begin, 5, true}, {Stop, 0, false}, {Current, 5, false}, {Begin, 5, false}, {Begin, 6, true}}},
        {"a stop before any pass refuses nothing", {{Stop, 0, false}, {Begin, 0, true}}},
        {"a finished pass is kept for its generation only",
         {{Begin, 2, true}, {Keep, 2, false}, {KeptFor, 2, true}, {KeptFor, 1, false}}},
        {"a superseded pass is not kept", {{Begin, 2, true}, {Begin, 3, true}, {Keep, 2, false}, {KeptFor, 2, false}}},
        {"a stop forgets what was kept", {{Begin, 2, true}, {Keep, 2, false}, {Stop, 0, false}, {KeptFor, 2, false}}},
        {"a newer pass keeps the older result until it is kept itself",
         {{Begin, 2, true}, {Keep, 2, false}, {Begin, 3, true}, {KeptFor, 2, true}, {Keep, 3, false}, {KeptFor, 3, true}}},
    };
    for (const auto& c : cases) {
        LiveAo live;
        // Flags of the passes that were let start, oldest first. A refused begin adds none, so
        // after 5 runs and 4 is refused the last flag is still that of 5.
        std::vector<std::shared_ptr<std::atomic<bool>>> flags;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::string where = std::string(c.what) + ", step " + std::to_string(i);
            switch (step.op) {
                case Begin: {
                    auto flag = live.begin(step.generation);
                    EXPECT_EQ(flag != nullptr, step.expected) << where;
                    // A pass that may run tells every earlier one to end.
                    if (flag) {
                        // Checked before the new flag is added, because that one must still be
                        // false.
                        for (const auto& earlier : flags) EXPECT_TRUE(earlier->load()) << where;
                        flags.push_back(flag);
                    }
                    break;
                }
                case Current: EXPECT_EQ(live.current(step.generation), step.expected) << where; break;
                // The maps may be null here, since keep and kept_for look at the generation and
                // not at what was found.
                case Keep: live.keep({step.generation, "model.obj", {}, false, nullptr}); break;
                case KeptFor: EXPECT_EQ(live.kept_for(step.generation, false).has_value(), step.expected) << where; break;
                case LastFlag: EXPECT_EQ(flags.back()->load(), step.expected) << where; break;
                case Stop:
                    live.stop();
                    // After a stop the newest flag must be true as well. With no pass begun the
                    // list is empty and nothing is checked.
                    for (const auto& earlier : flags) EXPECT_TRUE(earlier->load()) << where;
                    break;
            }
        }
    }
}

// A scene whose build ends after its pass was stopped is not kept: the stop
// may have been for a new model.
TEST(LiveAoScenes, AStoppedPassKeepsNoScene) {
    const std::string path = (fs::temp_directory_path() / ("quelt-live-scene-" + std::to_string(::getpid()) + ".obj")).string();
    std::ofstream(path) << kRoofOverFloor;
    auto glb = quelt_optimizer::read_glb(path);
    ASSERT_TRUE(glb.ok());
    // Never cancels, so the build below runs to its end and the cases differ only in what happens
    // to the generation afterwards.
    struct Quiet : quelt_optimizer::ProgressReporter {
        void start_stage(const std::string&, uint64_t) override {}
        void advance(uint64_t) override {}
        void finish_stage() override {}
        void log(const std::string&) override {}
        bool is_cancelled() override { return false; }
    } quiet;
    // Built once and shared by the cases: each LiveAo holds only a pointer to it, so letting it go
    // in one case does not affect the next.
    auto built = quelt_optimizer::OcclusionScene::build(*glb, quiet);
    ASSERT_TRUE(built.ok());
    const std::shared_ptr<const quelt_optimizer::OcclusionScene> scene = *built;
    const std::string stamp = LiveAo::file_stamp(path);
    const struct {
        const char* what;
        bool stopped;
        uint64_t newer;  // a generation begun after the pass, or 0
    } cases[] = {{"the pass went on", false, 0}, {"the pass was stopped", true, 0}, {"a newer pass began", false, 8}};
    // Generation 7 ends its build in each case. After a stop 7 is still the newest but refused;
    // after begin(8) it is no longer the newest; only in the first case does keep_scene store the
    // scene.
    for (const auto& c : cases) {
        LiveAo live;
        ASSERT_TRUE(live.begin(7));
        if (c.stopped) live.stop();
        if (c.newer != 0) {
            ASSERT_TRUE(live.begin(c.newer));
        }
        live.keep_scene(7, path, stamp, scene);
        EXPECT_EQ(live.scene_for(path) != nullptr, !c.stopped && c.newer == 0) << c.what;
    }
    fs::remove(path);
}

// Writing from the kept occlusion reads the model again: a path that no
// longer leads to a file the window may read is refused then too.
TEST_F(LiveAoTest, WritingTheKeptPassChecksTheModelPathAgain) {
    // The same contents as the allowed model, so a refusal can only come from the path. This file
    // is never allowed.
    std::ofstream(root_ / "elsewhere.obj") << kRoofOverFloor;
    fs::create_symlink(root_ / "roof.obj", root_ / "link.obj");
    // Allowed while the link leads to roof.obj. Later the same name leads to elsewhere.obj, so a
    // check of the name alone would let it through.
    state_.access.allow_file(root_ / "link.obj");
    Json args = pass(3, 16, true);
    args["inputPath"] = (root_ / "link.obj").string();
    ASSERT_TRUE(registry_.call_and_wait("live_ao_pass", args).ok);
    fs::remove(root_ / "link.obj");
    fs::create_symlink(root_ / "elsewhere.obj", root_ / "link.obj");
    // The generation and the final pass match what is kept, so the request gets as far as reading
    // the model.
    auto written = registry_.call_and_wait(
        "live_ao_colours", {{"generation", 3}, {"aoIntensity", 0.4}, {"aoMin", 0.05}, {"write", true}});
    EXPECT_EQ(written.error, "Failed to read model: Refused: " + (root_ / "link.obj").string() +
                                 " is neither a file opened in this window nor one of its results");
    EXPECT_EQ(files_in_temp(), 1u);  // the final pass's file only
}

TEST_F(LiveAoTest, IntensityIsAppliedToTheKeptOcclusionAndWrittenAsABakeWouldWriteIt) {
    ASSERT_TRUE(registry_.call_and_wait("live_ao_pass", pass(3, 64, true)).ok);
    // Asks for colours without "write", so the number of files must stay at the one from the final
    // pass.
    auto shown = registry_.call_and_wait("live_ao_colours", {{"generation", 3}, {"aoIntensity", 0.4}, {"aoMin", 0.05}});
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_EQ(files_in_temp(), 1u);
    auto written = registry_.call_and_wait(
        "live_ao_colours", {{"generation", 3}, {"aoIntensity", 0.4}, {"aoMin", 0.05}, {"write", true}});
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.value["path"], temp("baked_2.glb"));
    EXPECT_EQ(colours_answered(shown.value), colours_in_file(temp("baked_2.glb")));
    // A full bake at intensity 0.4 is the reference for the file written from the kept occlusion
    // of a pass at intensity 1.
    ASSERT_TRUE(registry_.call_and_wait("bake_ao", settings(64, 0.4)).ok);
    EXPECT_EQ(bytes_of(temp("baked_2.glb")), bytes_of(temp("baked_3.glb")));
    // Shows that the intensity changes the file at all; otherwise the equality above would also
    // hold if the new setting were ignored.
    EXPECT_NE(bytes_of(temp("baked_1.glb")), bytes_of(temp("baked_2.glb")));
}

TEST_F(LiveAoTest, ANewerGenerationStopsTheRunningPassAndOlderOnesAreRefused) {
    // Days of rays per vertex: only the newer generation ends this pass.
    CommandCall slow = registry_.call("live_ao_pass", pass(5, uint64_t{1} << 40));
    // std::get in the thread would throw if the call had answered at once, and an exception that
    // leaves a thread ends the program.
    ASSERT_TRUE(std::holds_alternative<CommandJob>(slow));
    CommandAnswer slow_answer;
    std::thread runner([&] { slow_answer = std::get<CommandJob>(slow)(); });
    // The runner may or may not have cast a ray by the time generation 6 begins; the answer
    // expected from 5 is the same either way.
    auto newer = registry_.call_and_wait("live_ao_pass", pass(6, 8));
    // The join comes before slow_answer is read, because the other thread writes it.
    runner.join();
    EXPECT_EQ(slow_answer.error, "AO baking failed: Cancelled");
    ASSERT_TRUE(newer.ok) << newer.error;

    // 4 is below the newest generation, 6, so it is refused without a pass.
    EXPECT_EQ(registry_.call_and_wait("live_ao_pass", pass(4, 8)).error, "AO baking failed: Cancelled");
    // Colours of a generation other than the last pass's are not answered.
    EXPECT_FALSE(registry_.call_and_wait("live_ao_colours", {{"generation", 5}, {"aoIntensity", 1}, {"aoMin", 0}}).ok);
    // Writing needs a final pass.
    EXPECT_FALSE(registry_
                     .call_and_wait("live_ao_colours",
                                    {{"generation", 6}, {"aoIntensity", 1}, {"aoMin", 0}, {"write", true}})
                     .ok);
    // Previews write no file, and neither does the refused write.
    EXPECT_EQ(files_in_temp(), 0u);
}

TEST_F(LiveAoTest, CancelBakesSimplificationsAndNewModelsStopLivePasses) {
    const std::pair<const char*, Json> stoppers[] = {
        {"cancel_bake", Json::object()},
        {"bake_ao", settings(4)},
        {"simplify_mesh", {{"inputPath", (root_ / "roof.obj").string()}, {"targetRatio", 1}, {"algorithm", "quadric"}}},
        {"convert_native_to_glb", {{"inputPath", (root_ / "roof.obj").string()}}},
    };
    uint64_t generation = 10;
    for (const auto& [command, args] : stoppers) {
        // The first stopper meets generation 11: its pass is stopped, 11 is then refused and 12
        // runs. The next stopper starts at 13.
        ++generation;
        CommandCall running = registry_.call("live_ao_pass", pass(generation, uint64_t{1} << 40));
        ASSERT_TRUE(std::holds_alternative<CommandJob>(running)) << command;
        CommandAnswer answer;
        std::thread runner([&] { answer = std::get<CommandJob>(running)(); });
        // The call itself has to stop the live pass. The join comes before the stopper's job is
        // run, so a stop made only inside that job would leave the join waiting for the rays.
        CommandCall stopper = registry_.call(command, args);
        runner.join();
        EXPECT_EQ(answer.error, "AO baking failed: Cancelled") << command;
        // Some commands may answer without a job, so one is run only if it was returned.
        if (auto* job = std::get_if<CommandJob>(&stopper)) (*job)();
        // The stopped series cannot go on; a new one can.
        EXPECT_FALSE(registry_.call_and_wait("live_ao_pass", pass(generation, 4)).ok) << command;
        EXPECT_TRUE(registry_.call_and_wait("live_ao_pass", pass(generation + 1, 4)).ok) << command;
        ++generation;
    }
}

}  // namespace
}  // namespace quelt_app
