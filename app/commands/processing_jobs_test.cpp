/*
 * Runs the bake and conversion jobs on small files in a temporary folder and checks what they
 * leave on disk and the exact text of their failures. The fixture writes one usable model and one
 * text file, and a silent progress reporter with a fixed cancel answer stands in for the window.
 * The failure table provokes errors in reading, baking, creating the folder and writing.
 */
#include "app/commands/processing_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;

// Discards the reports and gives the same cancel answer from start to end, so a cancelled run
// doesn't depend on timing.
class NullProgress : public quelt_optimizer::ProgressReporter {
public:
    explicit NullProgress(bool cancelled = false) : cancelled_(cancelled) {}
    void start_stage(const std::string&, uint64_t) override {}
    void advance(uint64_t) override {}
    void finish_stage() override {}
    void log(const std::string&) override {}
    bool is_cancelled() override { return cancelled_; }

private:
    bool cancelled_;
};

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quelt-jobs-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // One triangle; OBJ counts vertices from 1. The stream is a temporary that closes at the
        // end of the statement, so the file is complete before a job reads it.
        std::ofstream(dir_ / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        // Serves twice: as an input with an unsupported extension, and as a plain file standing
        // where a folder is wanted.
        std::ofstream(dir_ / "notes.txt") << "hello";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(JobsTest, BakeWritesIntoAFolderItCreates) {
    NullProgress progress;
    // Neither tmp nor tmp/a exists yet, so the missing parent has to be created as well.
    const JobOutput out{path("tmp/a/baked_1.glb"), path("tmp/a")};
    auto result = bake_job(path("tri.obj"), out, BakeParams{{.rays = 16, .softening_passes = quelt_optimizer::kSofteningPasses}, {}}, progress);
    ASSERT_TRUE(result.ok()) << result.error().describe();
    EXPECT_TRUE(fs::exists(out.path));
}

TEST_F(JobsTest, FailuresCarryTheStepPrefixAndWriteNothing) {
    NullProgress running, cancelled(true);
    const struct {
        const char* what;
        // The jobs are stored as functions so that they run inside the loop, one after the other.
        std::function<quelt_optimizer::Result<void>()> job;
        std::string message;
    } cases[] = {
        {"bake unsupported input", [&] { return bake_job(path("notes.txt"), {path("o1.glb"), ""}, {}, running); },
         "Failed to read model: Unsupported format: .txt (supported: .glb, .stl, .obj, .3mf)"},
        {"bake cancelled", [&] { return bake_job(path("tri.obj"), {path("o2.glb"), ""}, {}, cancelled); },
         "AO baking failed: Cancelled"},
        {"bake unwritable", [&] { return bake_job(path("tri.obj"), {path("no/o3.glb"), ""}, {{.rays = 16}, {}}, running); },
         "Failed to write baked model: Failed to write " + path("no/o3.glb")},
        {"temp dir under a file", [&] { return bake_job(path("tri.obj"), {path("notes.txt/x/o4.glb"), path("notes.txt/x")}, {{.rays = 16}, {}}, running); },
         "Failed to create temp dir: Not a directory"},
        {"convert unsupported", [&] { return convert_job(path("notes.txt"), {path("o5.glb"), ""}); },
         "Failed to read: Unsupported format: .txt (supported: .glb, .stl, .obj, .3mf)"},
        {"convert unwritable", [&] { return convert_job(path("tri.obj"), {path("no/o6.glb"), ""}); },
         "Failed to write GLB: Failed to write " + path("no/o6.glb")},
    };
    for (const auto& c : cases) {
        auto result = c.job();
        // Stops the test here if a job succeeds, because there is then no error for the next line
        // to read.
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().message(), c.message) << c.what;
    }
    // These two fail while reading and while baking, with an output folder that exists and can be
    // written, so a write made too early would leave a file behind.
    for (const char* name : {"o1.glb", "o2.glb"}) EXPECT_FALSE(fs::exists(path(name))) << name;
}

}  // namespace
}  // namespace quelt_app
