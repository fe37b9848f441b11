/*
 * Exercises the atomic writer against a real temporary folder, checking the bytes on disk, the
 * permission bits and the names left in the folder. Each test makes its own folder, so a full
 * listing compared with the expected names exposes a leftover file. Two tests change settings of
 * the whole process, the umask in one and the file-size limit with its signal handling in the
 * other, and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "glb/file_io.hpp"
#include "glb/test_support.hpp"

namespace quelt_optimizer {
namespace {

namespace fs = std::filesystem;
using quelt_test::read_file;
using quelt_test::TempDir;
using quelt_test::write_file;

mode_t mode_of(const std::string& path) {
    // lstat reports on the name itself, so a link left at the path would show its own mode. The
    // mask drops the file-type bits and keeps set-id and sticky bits.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names in the folder: a writer that leaves a temporary file behind shows here.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting makes exact comparison possible.
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

TEST(WriteFileAtomically, PermissionsOfNewReplacedAndPrivateFiles) {
    TempDir dir;
    // The expected modes depend on this mask: 0666 less 022 is 0644, and 0777 less 022 is 0755.
    const mode_t old_umask = ::umask(022);
    write_file(dir.path("kept.glb"), std::string("old"));
    ::chmod(dir.path("kept.glb").c_str(), 0640);
    write_file(dir.path("private.glb"), std::string("old"));
    ::chmod(dir.path("private.glb").c_str(), 0644);

    // The two existing files start with modes that tell the rules apart: 0640 is not what a fresh
    // file would get, and 0644 must be narrowed to 0600.
    const struct {
        const char* name;
        FileMode mode;
        mode_t expected;
    } cases[] = {
        {"fresh.glb", FileMode::Shared, 0644},
        {"kept.glb", FileMode::Shared, 0640},
        {"private.glb", FileMode::Private, 0600},
        {"fresh-private.glb", FileMode::Private, 0600},
        {"program", FileMode::Executable, 0755},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomically(dir.path(c.name), kNew, c.mode).ok()) << c.name;
        EXPECT_EQ(read_file(dir.path(c.name)), kNew) << c.name;
        EXPECT_EQ(mode_of(dir.path(c.name)), c.expected) << c.name;
    }
    ::umask(old_umask);
    EXPECT_EQ(names_in(dir.path("")),
              (std::vector<std::string>{"fresh-private.glb", "fresh.glb", "kept.glb", "private.glb", "program"}));
}

TEST(WriteFileAtomically, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    write_file(dir.path("precious.txt"), std::string("keep me"));
    fs::create_symlink(dir.path("precious.txt"), dir.path("drag_icon.png"));
    ASSERT_TRUE(write_file_atomically(dir.path("drag_icon.png"), kNew, FileMode::Private).ok());
    EXPECT_EQ(read_file(dir.path("precious.txt")), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_FALSE(fs::is_symlink(dir.path("drag_icon.png")));
    EXPECT_EQ(read_file(dir.path("drag_icon.png")), kNew);
}

TEST(WriteFileAtomically, PiecesLandInOrder) {
    TempDir dir;
    // More pieces than one gathering call takes, empty ones among them, and
    // one large enough that the kernel may take it in several steps.
    std::vector<std::vector<uint8_t>> parts;
    std::vector<uint8_t> expected;
    for (size_t k = 0; k < 2100; ++k) {
        // A third of the pieces are empty, which leaves 1400 for the writer to queue, still above
        // Linux's limit of 1024 per call. Piece 1000 is not among the empty ones.
        std::vector<uint8_t> part(k % 3 == 0 ? 0 : k % 7 + 1, static_cast<uint8_t>(k));
        if (k == 1000) part.assign(size_t{40} << 20, 0xAB);
        expected.insert(expected.end(), part.begin(), part.end());
        parts.push_back(std::move(part));
    }
    std::vector<std::span<const uint8_t>> pieces(parts.begin(), parts.end());
    ASSERT_TRUE(write_file_atomically(dir.path("out.glb"), pieces).ok());
    EXPECT_TRUE(read_file(dir.path("out.glb")) == expected);
    EXPECT_EQ(names_in(dir.path("")), std::vector<std::string>{"out.glb"});
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNothingElse) {
    TempDir dir;
    const std::vector<uint8_t> old_bytes(100, 'o');
    write_file(dir.path("out.glb"), old_bytes);

    // A full disk, as a file-size limit: writes past 64 KiB fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process; ignored, it lets the write return EFBIG instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit drops, so an unprivileged process can raise it again.
    limited.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The first 65536 bytes fit, and the error comes when the writer resumes with the rest.
    auto written = write_file_atomically(dir.path("out.glb"), std::vector<uint8_t>(200000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "File too large (os error 27)");
    EXPECT_EQ(read_file(dir.path("out.glb")), old_bytes);
    EXPECT_EQ(names_in(dir.path("")), std::vector<std::string>{"out.glb"});

    // The last path treats a regular file as a folder, so opening that folder fails with ENOTDIR,
    // which does not lead to the named-file fallback.
    const struct {
        std::string path;
        const char* message;
    } refusals[] = {
        {dir.path("missing/out.glb"), "No such file or directory (os error 2)"},
        {dir.path(""), "Is a directory (os error 21)"},
        {dir.path("out.glb/x"), "Not a directory (os error 20)"},
    };
    for (const auto& r : refusals) {
        auto refused = write_file_atomically(r.path, kNew);
        ASSERT_FALSE(refused.ok()) << r.path;
        EXPECT_EQ(refused.error().message(), r.message) << r.path;
    }
    EXPECT_EQ(read_file(dir.path("out.glb")), old_bytes);
}

}  // namespace
}  // namespace quelt_optimizer
