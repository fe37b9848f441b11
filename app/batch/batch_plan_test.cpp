/*
 * Checks the batch plan against a small folder tree made afresh for each test under the temporary
 * folder. Tables of inputs pin down the order, the output paths and the exact refusal messages;
 * further tests cover an output folder inside the input, shards, and skipping by modification
 * time. Expected paths are built with at() or shortened by pairs(), so they hold wherever the
 * temporary folder lies.
 */
#include "app/batch/batch_plan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;

// root/in/a.obj, in/B.STL, in/notes.txt, in/sub/c.3mf, in/sub/deeper/d.glb,
// in/sub/e.GLB, in/link-to-sub -> sub; root/extra/z.obj; root/out
class BatchPlanTest : public ::testing::Test {
protected:
    // Clears what a killed process with the same id may have left behind, then makes the folders
    // before the files, since ofstream creates no folders. extra/a.obj shares its name with
    // in/a.obj, so both map to a.glb when given together.
    void SetUp() override {
        fs::remove_all(root_);
        for (const char* d : {"in/sub/deeper", "extra", "out"}) fs::create_directories(root_ / d);
        for (const char* f : {"in/a.obj", "in/B.STL", "in/notes.txt", "in/sub/c.3mf", "in/sub/deeper/d.glb",
                              "in/sub/e.GLB", "extra/z.obj", "extra/a.obj"}) {
            std::ofstream(root_ / f) << "x";
        }
        // If the walk followed this link, the recursive plans would list the three files below
        // in/sub twice.
        fs::create_directory_symlink(root_ / "in/sub", root_ / "in/link-to-sub");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& rel) const { return (root_ / rel).string(); }

    std::vector<std::pair<std::string, std::string>> pairs(const Plan& plan) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const PlannedFile& f : plan.files) {
            out.emplace_back(fs::path(f.input).lexically_relative(root_).string(),
                             fs::path(f.output).lexically_relative(root_).string());
        }
        return out;
    }

    // The process id keeps test processes that run at the same time in separate trees.
    const fs::path root_ = fs::temp_directory_path() / ("quelt-batch-plan-" + std::to_string(::getpid()));
};

// "B.STL" precedes "a.obj" because upper-case letters have lower byte values. in/notes.txt counts
// as unsupported when found in a folder but is planned when given directly, as the extension test
// applies to folder listings.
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
        // The initializer is positional: inputs, output folder, recursive, shard, skip_existing,
        // report. A new or moved member of PlanOptions has to be matched here and in the tests
        // below.
        auto plan = plan_batch({c.inputs, at("out"), c.recursive, std::nullopt, false, ""});
        ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.error().describe();
        EXPECT_EQ(pairs(*plan), c.expected) << c.what;
        EXPECT_EQ(plan->unsupported, c.unsupported) << c.what;
    }
}

// The messages depend on the sorted order. Two files named a.obj tie, and the stable sort keeps
// the one given first; A.OBJ sorts before a.obj, so it is named first. In the own-output case one
// folder is both input and output: the walk compares only subfolders with the output folder, so
// d.glb is listed and maps to itself.
TEST_F(BatchPlanTest, RefusesBeforeStarting) {
    std::ofstream(root_ / "extra/A.OBJ") << "x";
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        std::string out_dir;
        bool recursive;
        std::string report;
        std::string message;  // empty: the plan stands
    } cases[] = {
        {"two inputs, one output", {at("in/a.obj"), at("extra/a.obj")}, at("out"), false, "",
         at("in/a.obj") + " and " + at("extra/a.obj") + " would both write " + at("out/a.glb")},
        {"two outputs one letter case apart", {at("extra/A.OBJ"), at("extra/z.obj"), at("in/a.obj")}, at("out"), false, "",
         at("extra/A.OBJ") + " and " + at("in/a.obj") + " would write " + at("out/A.glb") + " and " + at("out/a.glb") +
             ", one file where letter case is not told apart"},
        {"an input that does not exist", {at("in/missing.obj")}, at("out"), false, "",
         "No such file or folder: " + at("in/missing.obj")},
        {"an output over its own GLB input", {at("in/sub/deeper")}, at("in/sub/deeper"), false, "",
         at("in/sub/deeper/d.glb") + " would be overwritten by its own output; choose another --out-dir"},
        // A wildcard in a folder that holds a file named "--report=a.obj"
        // hands the option its own input.
        {"a report over an input", {at("in/a.obj"), at("extra/z.obj")}, at("out"), false, at("in/a.obj"),
         "the report " + at("in/a.obj") + " would overwrite the input " + at("in/a.obj") +
             "; choose another --report path (put -- before inputs from a wildcard)"},
        {"a report over an input found in a folder", {at("in")}, at("out"), true, at("in/sub/../B.STL"),
         "the report " + at("in/sub/../B.STL") + " would overwrite the input " + at("in/B.STL") +
             "; choose another --report path (put -- before inputs from a wildcard)"},
        {"a report over an output", {at("in")}, at("out"), false, at("out/a.glb"),
         "the report " + at("out/a.glb") + " would overwrite the output of " + at("in/a.obj")},
        {"a report named like a model in a walked folder", {at("in")}, at("out"), true, at("in/sub/new.stl"),
         "the report " + at("in/sub/new.stl") + " would be a model file in the input folder " + at("in") +
             "; give it the extension .json"},
        {"a model-named report below a folder that is not walked", {at("in")}, at("out"), false, at("in/sub/new.stl"), ""},
        {"a JSON report inside the output folder", {at("in")}, at("out"), true, at("out/reports/0.json"), ""},
    };
    for (const auto& c : cases) {
        auto plan = plan_batch({c.inputs, c.out_dir, c.recursive, std::nullopt, false, c.report});
        // An empty message marks a plan that must succeed; `continue` keeps the refusal checks
        // below from asking it for an error.
        if (c.message.empty()) {
            EXPECT_TRUE(plan.ok()) << c.what << ": " << plan.error().describe();
            continue;
        }
        ASSERT_FALSE(plan.ok()) << c.what;
        EXPECT_EQ(plan.error().message(), c.message) << c.what;
    }
}

// Earlier outputs in an output folder inside the walked input are never
// inputs: every run, and every shard whenever it starts, sees one list.
TEST_F(BatchPlanTest, OutputFolderInsideTheInputIsNotWalked) {
    // The output folder does not exist for the first plan, so there is nothing to skip yet; its
    // five files are the list the later plans must repeat.
    const PlanOptions options{{at("in")}, at("in/out"), true, std::nullopt, false, ""};
    auto before = plan_batch(options);
    ASSERT_TRUE(before.ok());
    fs::create_directories(root_ / "in/out/sub");
    // If the walk entered the output folder, this file and the next would raise the count from
    // five to seven.
    std::ofstream(root_ / "in/out/a.glb") << "earlier output";
    std::ofstream(root_ / "in/out/sub/c.glb") << "earlier output";
    // The output folder reached through a link counts as the same folder.
    fs::create_directory_symlink(root_ / "in/out", root_ / "out-link");
    for (const std::string& out_dir : {at("in/out"), at("out-link")}) {
        PlanOptions again = options;
        again.out_dir = out_dir;
        auto after = plan_batch(again);
        ASSERT_TRUE(after.ok()) << after.error().describe();
        // Stops here on a difference in length, since the loop indexes both lists by one k.
        ASSERT_EQ(after->files.size(), before->files.size()) << out_dir;
        for (size_t k = 0; k < after->files.size(); ++k) EXPECT_EQ(after->files[k].input, before->files[k].input);
    }
}

TEST_F(BatchPlanTest, ShardsAreDisjointAndCoverTheList) {
    // Seven shards for six files leave the last one empty, which must still be a valid plan.
    for (int n = 1; n <= 7; ++n) {
        std::multiset<std::string> seen;
        for (int i = 0; i < n; ++i) {
            auto plan = plan_batch({{at("in"), at("extra/z.obj")}, at("out"), true, Shard{uint64_t(i), uint64_t(n)}, false, ""});
            ASSERT_TRUE(plan.ok());
            EXPECT_EQ(plan->total_before_shard, 6u);
            for (const PlannedFile& f : plan->files) seen.insert(f.input);
        }
        // The multiset counts repeats, so six entries that are also six different paths mean that
        // no file was lost or planned twice.
        EXPECT_EQ(seen.size(), 6u) << n << " shards";
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 6u) << n << " shards";
    }
    // File k of the sorted list goes to shard k mod N.
    auto second = plan_batch({{at("in")}, at("out"), true, Shard{1, 2}, false, ""});
    ASSERT_TRUE(second.ok());
    // The sorted list is B.STL, a.obj, sub/c.3mf, sub/deeper/d.glb, sub/e.GLB; k = 1 and 3 leave
    // remainder 1.
    EXPECT_EQ(pairs(*second), (std::vector<std::pair<std::string, std::string>>{
                                  {"in/a.obj", "out/a.glb"}, {"in/sub/deeper/d.glb", "out/sub/deeper/d.glb"}}));

    // "2/2" has its index at the count, "-1/2" a sign and "1/ 2" a space that from_chars refuses,
    // and "1/2/3" has text after the count.
    for (const char* bad : {"2/2", "-1/2", "1/0", "1", "a/b", "1/2/3", "", "1/ 2"}) {
        EXPECT_FALSE(parse_shard(bad).ok()) << bad;
    }
    EXPECT_EQ(parse_shard("3/4")->index, 3u);
}

TEST_F(BatchPlanTest, SkipsOutputsNewerThanTheirInputs) {
    std::ofstream(root_ / "out/a.glb") << "done";
    std::ofstream(root_ / "out/B.glb") << "older";
    // B.STL changed after its output was written.
    const auto now = fs::file_time_type::clock::now();
    // Times are set by hand because files written in quick succession may get equal ones. a.glb
    // keeps its fresh time, about an hour past a.obj, while B.glb ends an hour before B.STL.
    fs::last_write_time(root_ / "out/B.glb", now - std::chrono::hours(2));
    fs::last_write_time(root_ / "in/B.STL", now - std::chrono::hours(1));
    fs::last_write_time(root_ / "in/a.obj", now - std::chrono::hours(1));
    auto plan = plan_batch({{at("in")}, at("out"), false, std::nullopt, true, ""});
    ASSERT_TRUE(plan.ok());
    // Files that are up to date stay in the plan; only their flag differs.
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_FALSE(plan->files[0].up_to_date) << plan->files[0].input;  // B.STL
    EXPECT_TRUE(plan->files[1].up_to_date) << plan->files[1].input;   // a.obj
}

}  // namespace
}  // namespace quelt_app
