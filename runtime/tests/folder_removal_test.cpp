/*
 * Tests removeDirectory and removeDir on a tree that SetUp builds for each test: nested folders, a
 * read-only file, and a separate outside folder that links in the tree may point to. The checks
 * show that links are removed as links while their targets stay as they were, that read-only files
 * need the reset flag, and that a missing or empty path is no error.
 */
#include "platform/path_map.h"
#include "runtime/folder_removal.h"
#include "runtime/vexception.h"

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class FolderRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree() + "/sub/deeper");
        std::ofstream(tree() + "/a.txt") << "a";
        std::ofstream(tree() + "/sub/deeper/b.txt") << "b";
        std::ofstream(tree() + "/sub/readonly.txt") << "r";
        // Leaving only owner_read makes the file read-only, so removal without the reset flag
        // fails on it.
        fs::permissions(tree() + "/sub/readonly.txt", fs::perms::owner_read);
        fs::create_directories(outside());
        std::ofstream(outside() + "/precious.txt") << "keep";
    }
    std::string tree() const { return dir.file("tree"); }
    std::string outside() const { return dir.file("outside"); }
    static std::wstring windows(const std::string& native) {
        // removeDirectory takes Windows-form paths, so native test paths are converted first.
        return platform::nativeToWindowsPath(native);
    }

    tovix::test::ScopedTempDir dir;
};

TEST_F(FolderRemoval, RemovesTheTreeAndOnlyTheLinksInIt) {
    fs::create_directory_symlink(outside(), tree() + "/sub/link-to-folder");
    fs::create_symlink(outside() + "/precious.txt", tree() + "/link-to-file");
    removeDirectory(windows(tree()), true, false);
    // symlink_status is used so that a leftover link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree())));
    EXPECT_TRUE(fs::exists(outside() + "/precious.txt"));
    // The target keeps its write bit: the reset changes modes only on entries inside the tree,
    // never through a link.
    EXPECT_EQ(fs::status(outside() + "/precious.txt").permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
}

TEST_F(FolderRemoval, AFolderThatIsALinkGoesAsALink) {
    fs::create_directory_symlink(outside(), dir.file("link"));
    removeDirectory(windows(dir.file("link")), true, false);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("link"))));
    EXPECT_TRUE(fs::exists(outside() + "/precious.txt"));
}

TEST_F(FolderRemoval, ReadOnlyFilesNeedTheReset) {
    // The failed call leaves the read-only file in place, and the second call with the reset
    // removes everything.
    EXPECT_THROW(removeDirectory(windows(tree()), false, false), vexception);
    EXPECT_TRUE(fs::exists(tree() + "/sub/readonly.txt"));
    removeDirectory(windows(tree()), true, false);
    EXPECT_FALSE(fs::exists(tree()));
}

TEST_F(FolderRemoval, MovesEverythingAsideFirstWhenAskedTo) {
    fs::create_directories(dir.file("recycler"));
    // The third argument is the folder that entries are moved into before they are deleted, so it
    // ends up empty.
    removeDir(windows(tree()), true, windows(dir.file("recycler")));
    EXPECT_FALSE(fs::exists(tree()));
    EXPECT_TRUE(fs::is_empty(dir.file("recycler")));
}

TEST_F(FolderRemoval, AMissingFolderIsNoError) {
    EXPECT_NO_THROW(removeDirectory(windows(dir.file("none")), true, false));
    // An empty path is accepted as no error.
    EXPECT_NO_THROW(removeDirectory(L"", true, false));
}

} // namespace
