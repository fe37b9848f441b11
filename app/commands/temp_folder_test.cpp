/*
 * Tries the checks of the per-user folder and the claims of windows on real folders in the
 * system's temporary directory. The fixture builds a scratch tree with a "victim" folder whose
 * content must survive, and removes it after each test. One test plants unsuitable roots and
 * compares the whole error text; the other follows several windows, each of which lives as long as
 * its WindowFolder object.
 */
#include "app/commands/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quelt_app {
namespace {

namespace fs = std::filesystem;

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(base_);
        fs::create_directories(base_ / "victim");
        std::ofstream(base_ / "victim" / "precious.txt") << "keep";
    }
    void TearDown() override { fs::remove_all(base_); }

    // lstat looks at the entry itself, and the mask drops the file type, so the result compares
    // directly with 0700.
    mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // The process id keeps test runs that overlap out of each other's folders.
    const fs::path base_ = fs::temp_directory_path() / ("quelt-temp-folder-test-" + std::to_string(::getpid()));
    // Initialised from base_, which must therefore be declared first. SetUp does not create this
    // folder, so the first call under test has to.
    const fs::path root_ = base_ / "quelt-ao-baker-0";
};

TEST_F(TempFolderTest, TheUsersFolderIsCreatedPrivateAndCheckedAtEveryStart) {
    ASSERT_TRUE(prepare_user_temp_root(root_).ok());
    EXPECT_EQ(mode_of(root_), 0700u);
    // The folder exists by now, so this call takes the EEXIST path and still has to pass.
    EXPECT_TRUE(prepare_user_temp_root(root_).ok());

    const struct {
        const char* what;
        void (*plant)(const fs::path& root, const fs::path& victim);
        const char* reason;
    } planted[] = {
        {"a link", [](const fs::path& r, const fs::path& v) { fs::create_symlink(v, r); }, "it is a symbolic link"},
        {"a file", [](const fs::path& r, const fs::path&) { std::ofstream(r) << "x"; }, "it is not a folder"},
        {"open to others",
         [](const fs::path& r, const fs::path&) {
             // The chmod that follows sets the mode exactly; creation alone depends on the umask,
             // and 077 would leave an acceptable 0700.
             fs::create_directory(r);
             ::chmod(r.c_str(), 0755);
         },
         "other users have access to it (mode 0755)"},
        {"another user's",
         [](const fs::path& r, const fs::path&) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
             // Giving a folder away usually needs root. Where that fails the folder goes, and the
             // loop below skips this row.
             if (::chown(r.c_str(), 65534, 65534) != 0) fs::remove(r);
         },
         "it belongs to another user (uid 65534)"},
    };
    for (const auto& p : planted) {
        fs::remove_all(root_);
        p.plant(root_, base_ / "victim");
        if (!fs::exists(fs::symlink_status(root_))) continue;  // not root: no foreign owner to be had
        auto checked = prepare_user_temp_root(root_);
        ASSERT_FALSE(checked.ok()) << p.what;
        EXPECT_EQ(checked.error().message(), "The temporary folder " + root_.string() + " is not safe to use: " +
                                                 p.reason +
                                                 ". Remove it, or point TMPDIR at a folder of your own, and start again.")
            << p.what;
    }
    // Nothing outside the folder was touched.
    EXPECT_EQ(fs::file_size(base_ / "victim" / "precious.txt"), 4u);
    // The link row pointed the root at this folder, so anything created through the link would
    // show as a second entry.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(base_ / "victim"), {}).size(), 1u);
}

TEST_F(TempFolderTest, EachWindowOwnsASubfolderThatOnlyItsEndFrees) {
    ASSERT_TRUE(prepare_user_temp_root(root_).ok());
    // Left by a window that has ended, and a stray link of a window's name.
    fs::create_directory(root_ / "window-ended");
    // Nobody holds a lock on this folder, so claim must take its window for ended and remove it
    // with its content.
    std::ofstream(root_ / "window-ended" / "baked_7.glb") << "stale";
    fs::create_symlink(base_ / "victim", root_ / "window-link");

    auto first = WindowFolder::claim(root_);
    ASSERT_TRUE(first.ok()) << first.error().describe();
    EXPECT_FALSE(fs::exists(root_ / "window-ended"));
    // Plain exists would follow the link and answer for its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "window-link")));
    EXPECT_TRUE(fs::exists(base_ / "victim" / "precious.txt"));
    EXPECT_EQ(mode_of(first->path()), 0700u);
    std::ofstream(first->path() / "native_1.glb") << "first window's";

    fs::path ended;
    {
        // Both windows live in one process, yet their locks exclude each other, because flock
        // belongs to the open file description and not to the process.
        auto second = WindowFolder::claim(root_);
        ASSERT_TRUE(second.ok());
        EXPECT_NE(second->path(), first->path());
        EXPECT_TRUE(fs::exists(first->path() / "native_1.glb")) << "a running window's files were removed";
        std::ofstream(second->path() / "native_1.glb") << "second window's";
        // Copied out because the object dies with the block. Its destructor frees the lock but
        // leaves the folder on disk.
        ended = second->path();
    }
    // The second window has ended: the next start cleans its folder only.
    auto later = WindowFolder::claim(root_);
    ASSERT_TRUE(later.ok());
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(first->path() / "native_1.glb"));
    // What remains is the folders of first and later.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(root_), {}).size(), 2u);
}

}  // namespace
}  // namespace quelt_app
