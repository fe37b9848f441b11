/*
 * Exercises plan_batch and parse_shard against a real folder tree that is rebuilt for every test.
 * The fixture holds models, an unsupported file, mixed-case extensions and a link to a folder, and
 * it turns planned paths into ones relative to its root. The tests cover ordering and naming,
 * refusals, sharding, and the skipping of finished outputs. No model is ever parsed, so the files
 * hold a single letter.
 */
#include "cli/batch_plan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace quelt_cli {
namespace {

namespace fs = std::filesystem;

// root/in/a.obj, in/B.STL, in/notes.txt, in/sub/c.3mf, in/sub/deeper/d.glb,
// in/sub/e.GLB, in/link-to-sub -> sub; root/extra/z.obj; root/out
class BatchPlanTest : public ::testing::Test {
protected:
    // Clears the root first, so that leftovers of a run that died before TearDown cannot change
    // the counts.
    void SetUp() override {
        fs::remove_all(root_);
        for (const char* d : {"in/sub/deeper", "extra", "out"}) fs::create_directories(root_ / d);
        // extra/a.obj shares its file name with in/a.obj, which provides the collision for the
        // refusal test.
        for (const char* f : {"in/a.obj", "in/B.STL", "in/notes.txt", "in/sub/c.3mf", "in/sub/deeper/d.glb",
                              "in/sub/e.GLB", "extra/z.obj", "extra/a.obj"}) {
            // The temporary stream closes at the end of the statement, so the file is on disk
            // before planning starts.
            std::ofstream(root_ / f) << "x";
        }
        // Recursion must not follow this link. If it did, the files under sub would be planned a
        // second time and the expected lists would not match.
        fs::create_directory_symlink(root_ / "in/sub", root_ / "in/link-to-sub");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& rel) const { return (root_ / rel).string(); }

    // Strips the root from both paths, so expectations can be written as "in/a.obj" whatever the
    // temporary folder is called.
    std::vector<std::pair<std::string, std::string>> pairs(const Plan& plan) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const PlannedFile& f : plan.files) {
            out.emplace_back(fs::path(f.input).lexically_relative(root_).string(),
                             fs::path(f.output).lexically_relative(root_).string());
        }
        return out;
    }

    // The process id keeps test processes running at the same time out of each other's trees.
    const fs::path root_ = fs::temp_directory_path() / ("quelt-batch-plan-" + std::to_string(::getpid()));
};

TEST_F(BatchPlanTest, FoldersAndFilesBecomeOutputsInByteOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        bool recursive;
        Pairs expected;
        uint64_t unsupported;
    } cases[] = {
        {"a folder, its top level", {at("in")}, false, {{"in/B.STL", "out/B.glb"}, {"in/a.obj", "out/a.glb"}}, 1},
        {"a folder, recursively",
         {at("in")},
         true,
         {{"in/B.STL", "out/B.glb"},
          {"in/a.obj", "out/a.glb"},
          {"in/sub/c.3mf", "out/sub/c.glb"},
          {"in/sub/deeper/d.glb", "out/sub/deeper/d.glb"},
          {"in/sub/e.GLB", "out/sub/e.glb"}},
         1},
        {"files given directly, any extension", {at("extra/z.obj"), at("in/notes.txt")}, false,
         {{"in/notes.txt", "out/notes.glb"}, {"extra/z.obj", "out/z.glb"}}, 0},
        {"a folder's files sort among direct files by their relative paths", {at("extra/z.obj"), at("in/sub")}, false,
         {{"in/sub/c.3mf", "out/c.glb"}, {"in/sub/e.GLB", "out/e.glb"}, {"extra/z.obj", "out/z.glb"}}, 0},
    };
    for (const auto& c : cases) {
        auto plan = plan_batch({c.inputs, at("out"), c.recursive, std::nullopt, false});
        // Stops the test on a failed plan, before the lines below dereference it.
        ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.error().describe();
        EXPECT_EQ(pairs(*plan), c.expected) << c.what;
        EXPECT_EQ(plan->unsupported, c.unsupported) << c.what;
    }
}

// Compares complete messages. In the collision case both relative paths are "a.obj", and the
// stable sort keeps the order given, so in/a.obj is named first.
TEST_F(BatchPlanTest, RefusesBeforeStarting) {
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::string out_dir;
        std::string message;
    } cases[] = {
        {"two inputs, one output", {at("in/a.obj"), at("extra/a.obj")}, at("out"),
         at("in/a.obj") + " and " + at("extra/a.obj") + " would both write " + at("out/a.glb")},
        {"an input that does not exist", {at("in/missing.obj")}, at("out"), "No such file or folder: " + at("in/missing.obj")},
        {"an output over its own GLB input", {at("in/sub/deeper")}, at("in/sub/deeper"),
         at("in/sub/deeper/d.glb") + " would be overwritten by its own output; choose another --out-dir"},
    };
    for (const auto& c : cases) {
        auto plan = plan_batch({c.inputs, c.out_dir, false, std::nullopt, false});
        ASSERT_FALSE(plan.ok()) << c.what;
        EXPECT_EQ(plan.error().message(), c.message) << c.what;
    }
}

// Plans the same six files, five from the recursive folder and one given directly, with 1 to 7
// shards. Seven shards are more than there are files, so the last one must come back as an empty
// plan and not as an error.
TEST_F(BatchPlanTest, ShardsAreDisjointAndCoverTheList) {
    for (int n = 1; n <= 7; ++n) {
        std::multiset<std::string> seen;
        for (int i = 0; i < n; ++i) {
            auto plan = plan_batch({{at("in"), at("extra/z.obj")}, at("out"), true, Shard{uint64_t(i), uint64_t(n)}, false});
            ASSERT_TRUE(plan.ok());
            // Every shard reports the size of the full list, not of its own share.
            EXPECT_EQ(plan->total_before_shard, 6u);
            for (const PlannedFile& f : plan->files) seen.insert(f.input);
        }
        // The multiset would show a file planned twice as a seventh entry, and the set shows that
        // the six are different. Together they prove that the shares are disjoint and complete.
        EXPECT_EQ(seen.size(), 6u) << n << " shards";
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 6u) << n << " shards";
    }
    // File k of the sorted list goes to shard k mod N.
    auto second = plan_batch({{at("in")}, at("out"), true, Shard{1, 2}, false});
    ASSERT_TRUE(second.ok());
    // The sorted list is B.STL, a.obj, sub/c.3mf, sub/deeper/d.glb, sub/e.GLB. Share 1 of 2 takes
    // positions 1 and 3.
    EXPECT_EQ(pairs(*second), (std::vector<std::pair<std::string, std::string>>{
                                  {"in/a.obj", "out/a.glb"}, {"in/sub/deeper/d.glb", "out/sub/deeper/d.glb"}}));

    // Covers an index equal to the count, a sign, a zero count, a missing slash, letters, a second
    // slash, empty text and an inner space.
    for (const char* bad : {"2/2", "-1/2", "1/0", "1", "a/b", "1/2/3", "", "1/ 2"}) {
        EXPECT_FALSE(parse_shard(bad).ok()) << bad;
    }
    EXPECT_EQ(parse_shard("3/4")->index, 3u);
}

// Sets the times explicitly instead of sleeping. a.glb has just been written and its input is an
// hour old, so it is up to date; B.glb is two hours old and its input one hour, so it must be made
// again.
TEST_F(BatchPlanTest, SkipsOutputsNewerThanTheirInputs) {
    std::ofstream(root_ / "out/a.glb") << "done";
    std::ofstream(root_ / "out/B.glb") << "older";
    // B.STL changed after its output was written.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root_ / "out/B.glb", now - std::chrono::hours(2));
    fs::last_write_time(root_ / "in/B.STL", now - std::chrono::hours(1));
    fs::last_write_time(root_ / "in/a.obj", now - std::chrono::hours(1));
    auto plan = plan_batch({{at("in")}, at("out"), false, std::nullopt, true});
    ASSERT_TRUE(plan.ok());
    // Both files remain in the plan; skipping is a mark on the entry, not a removal.
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_FALSE(plan->files[0].up_to_date) << plan->files[0].input;  // B.STL
    EXPECT_TRUE(plan->files[1].up_to_date) << plan->files[1].input;   // a.obj
}

}  // namespace
}  // namespace quelt_cli
