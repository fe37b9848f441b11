/*
 * Checks the replacement of a program file on a real file system: content, permission bits, error
 * texts and the absence of leftover files. Each test works in an emptied folder of its own
 * process, and counting that folder's entries reveals a forgotten temporary file.
 */
#include "app/shell/self_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quelt_shell {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A view only: the string must outlive the span. A temporary passed inside the call, as in the
// tests below, lives until that call has returned.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class SelfInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("quelt-install-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Counts direct children only, without descending; a value-initialised iterator marks the end.
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
};

TEST_F(SelfInstall, ReplacesTheProgramAndKeepsItsMode) {
    const fs::path target = dir_ / "quelt-ao-baker";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the next step.
    std::ofstream(target) << "old program";
    ::chmod(target.c_str(), 0750);
    // A process still holding the old file keeps reading the old bytes.
    std::ifstream held(target, std::ios::binary);

    // The length is given because a plain literal would stop at the zero byte: 11 characters, the
    // zero and 11 more make 23.
    const std::string update = std::string("new program\0with a zero", 23);
    ASSERT_TRUE(replace_file_atomically(target, bytes_of(update)));

    EXPECT_EQ(read_text(target), update);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left beside the program";
    std::stringstream old;
    old << held.rdbuf();
    EXPECT_EQ(old.str(), "old program");
}

TEST_F(SelfInstall, ANewTargetIsExecutable) {
    const fs::path target = dir_ / "fresh";
    ASSERT_TRUE(replace_file_atomically(target, bytes_of("#!/bin/sh\n")));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(SelfInstall, FailuresLeaveTheOldProgramAndNoLeftovers) {
    const fs::path folder_target = dir_ / "a-folder";
    fs::create_directories(folder_target);
    auto r = replace_file_atomically(folder_target, bytes_of("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the install target is not a regular file");
    EXPECT_TRUE(fs::is_directory(folder_target));

    auto missing = replace_file_atomically(dir_ / "no-such-dir" / "program", bytes_of("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "cannot replace " + (dir_ / "no-such-dir" / "program").string() + ": No such file or directory (os error 2)");
    // The one entry is a-folder, made above; neither failed call added anything.
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace quelt_shell
