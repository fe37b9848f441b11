/*
 * Runs the access list against a real folder tree with links, because its answers depend on how
 * the file system resolves a path. The fixture builds the tree, registers files while they exist,
 * then removes one, and each test asks about reading, opening or writing. Two tests swap a link or
 * the temporary folder itself after registration, to show that the decision is made anew at each
 * check and not remembered.
 */
#include "app/commands/file_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;

// The single "x" is what the opening test later reads back. The parent folder must exist already,
// as a failed open is not reported here.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// root/quelt-ao-baker        the temporary folder, with a result, a subfolder
//                            and a link that leads out of it
// root/quelt-ao-baker-other  a sibling whose name starts like it
// root/models                the user's files, two of them dropped
// root/outside               files nobody handed to the application
class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an aborted run with the same process id may have left, since creating a link
        // over an existing name would throw.
        fs::remove_all(root_);
        for (const char* d : {"quelt-ao-baker/sub", "quelt-ao-baker-other", "models", "outside"}) {
            fs::create_directories(root_ / d);
        }
        for (const char* f : {"quelt-ao-baker/baked_1.glb", "quelt-ao-baker-other/x.glb", "models/chair.obj",
                              "models/other.obj", "models/real.obj", "models/gone.obj", "outside/secret.txt"}) {
            touch(root_ / f);
        }
        // The three links cover different directions: out of the temporary folder, into it from
        // outside, and between two of the user's files.
        fs::create_symlink(root_ / "outside/secret.txt", root_ / "quelt-ao-baker/link.glb");
        fs::create_symlink(root_ / "quelt-ao-baker/baked_1.glb", root_ / "into.glb");
        fs::create_symlink(root_ / "models/real.obj", root_ / "models/alias.obj");
        // Registration comes after the files and links are made, because allow_file resolves the
        // path when called. For alias.obj it stores both the link's own path and real.obj, so both
        // are readable later.
        access_.allow_file(root_ / "models/chair.obj");
        access_.allow_file(root_ / "models/alias.obj");
        access_.allow_file(root_ / "models/gone.obj");
        access_.allow_file("relative.obj");  // never absolute: ignored
        // Deleted only after it was registered, so the path is still on the list and answers
        // Missing instead of Forbidden.
        fs::remove(root_ / "models/gone.obj");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& rel) const { return (root_ / rel).string(); }

    // Must stay declared before `access_`, whose initialiser reads it; members are initialised in
    // declaration order.
    const fs::path root_ = fs::temp_directory_path() / ("quelt-access-test-" + std::to_string(::getpid()));
    FileAccessList access_{root_ / "quelt-ao-baker"};
};

TEST_F(FileAccessTest, ServesOnlyTheTemporaryFolderAndHandedFiles) {
    // A subfolder is Missing, being inside but not a regular file, while the temporary folder
    // itself is Forbidden. Outside it, an absent file gets the same answer as an existing one. The
    // NUL case passes its length, 26, explicitly, because a string built from the bare literal
    // would end at the leading NUL and append nothing.
    const std::vector<std::pair<std::string, FileAccess>> cases = {
        {at("quelt-ao-baker/baked_1.glb"), FileAccess::Allowed},
        {at("quelt-ao-baker/missing.glb"), FileAccess::Missing},
        {at("quelt-ao-baker/sub"), FileAccess::Missing},
        {at("quelt-ao-baker"), FileAccess::Forbidden},
        {at("quelt-ao-baker/../outside/secret.txt"), FileAccess::Forbidden},
        {at("quelt-ao-baker/sub/../../outside/secret.txt"), FileAccess::Forbidden},
        {at("quelt-ao-baker/link.glb"), FileAccess::Forbidden},
        {at("quelt-ao-baker-other/x.glb"), FileAccess::Forbidden},
        {at("outside/secret.txt"), FileAccess::Forbidden},
        {at("outside/nothing.txt"), FileAccess::Forbidden},
        {at("into.glb"), FileAccess::Allowed},
        {at("models/chair.obj"), FileAccess::Allowed},
        {at("models/./chair.obj"), FileAccess::Allowed},
        {at("models/other.obj"), FileAccess::Forbidden},
        {at("models/alias.obj"), FileAccess::Allowed},
        {at("models/real.obj"), FileAccess::Allowed},
        {at("models/gone.obj"), FileAccess::Missing},
        {"relative.obj", FileAccess::Forbidden},
        {"quelt-ao-baker/baked_1.glb", FileAccess::Forbidden},
        {at("quelt-ao-baker/baked_1.glb") + std::string("\0/../../outside/secret.txt", 26), FileAccess::Forbidden},
        {"", FileAccess::Forbidden},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(access_.check(path), expected) << path;
    }
}

TEST_F(FileAccessTest, ADroppedLinkRetargetedLaterIsRefused) {
    fs::remove(root_ / "models/alias.obj");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "models/alias.obj");
    // The lookup uses the resolved path, now outside/secret.txt, which was never registered. The
    // stored entry for alias.obj itself does not help, as check does not search for the path as
    // given.
    EXPECT_EQ(access_.check(at("models/alias.obj")), FileAccess::Forbidden);
}

TEST_F(FileAccessTest, ATemporaryFolderReplacedByALinkIsNotTrusted) {
    // Once the link is in place, the folder's name leads to "outside", where secret.txt does
    // exist. Were the root simply resolved, the file would count as inside it; the list refuses
    // because the folder's own entry is a link and not a directory.
    fs::rename(root_ / "quelt-ao-baker", root_ / "moved");
    fs::create_symlink(root_ / "outside", root_ / "quelt-ao-baker");
    EXPECT_EQ(access_.check(at("quelt-ao-baker/secret.txt")), FileAccess::Forbidden);
}

TEST_F(FileAccessTest, OpensForThePageExactlyTheFileThatWasChecked) {
    // Reads until end of file or an error, then closes the descriptor, which belongs to the caller
    // once opening succeeds.
    auto read_all = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        ::close(fd);
        return text;
    };
    // The statuses mirror check: Forbidden gives 403 and Missing gives 404, so a subfolder is 404
    // and a link leading out is 403.
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {at("quelt-ao-baker/baked_1.glb"), 200},
        {at("models/alias.obj"), 200},  // a dropped link: the file it names
        {at("quelt-ao-baker/link.glb"), 403},
        {at("quelt-ao-baker/missing.glb"), 404},
        {at("quelt-ao-baker/sub"), 404},
        {at("outside/secret.txt"), 403},
        {"/etc/passwd", 403},
    };
    for (const auto& c : cases) {
        const auto opened = access_.open_for_page(c.path);
        EXPECT_EQ(opened.status, c.status) << c.path;
        if (c.status == 200) {
            // Stops the test here on a bad descriptor, before it is handed to read and close.
            ASSERT_GE(opened.fd, 0) << c.path;
            EXPECT_EQ(read_all(opened.fd), "x") << c.path;
        } else {
            // A refusal carries no descriptor, so there is nothing for the caller to close.
            EXPECT_EQ(opened.fd, -1) << c.path;
        }
    }
}

TEST_F(FileAccessTest, WritesOnlyWhereTheUserChose) {
    // The folder "out" is never created: write permission compares normalised path text and does
    // not need the target to exist.
    access_.allow_output(root_ / "out" / "chair_ao.glb");
    access_.allow_output("relative.glb");  // never absolute: ignored
    // "out/./chair_ao.glb" normalises to the chosen path and passes. The baked result is readable
    // but still refused, since reading and writing use separate lists. The last case would match
    // if the text were cut at its NUL.
    const std::vector<std::pair<std::string, bool>> cases = {
        {at("out/chair_ao.glb"), true},
        {at("out/./chair_ao.glb"), true},
        {at("out/other.glb"), false},
        {at("quelt-ao-baker/baked_1.glb"), false},
        {"relative.glb", false},
        {at("out/chair_ao.glb") + std::string("\0x", 2), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(access_.may_write(path), expected) << path;
}

}  // namespace
}  // namespace quelt_app
