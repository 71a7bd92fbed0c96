// The folder walk that masking and the missed-files check read: links are never entered, not
// even a folder swapped for one while the walk goes on.
#include "informer/file_walk.h"

#include "platform/text.h"
#include "runtime/vfilename.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(FileWalk, ListsFilesFolderByFolderAndNeverEntersALinkEvenOneSwappedIn) {
    tovix::test::ScopedTempDir dir;
    const std::string tree = dir.file("tree");
    fs::create_directories(tree + "/sub/deeper");
    std::ofstream(tree + "/B.log") << "b";
    std::ofstream(tree + "/a.log") << "a";
    std::ofstream(tree + "/sub/c.log") << "c";
    std::ofstream(tree + "/sub/deeper/d.log") << "d";
    fs::create_directories(dir.file("elsewhere"));
    std::ofstream(dir.file("elsewhere/secret.log")) << "secret";
    // A link to a file outside the tree, and below a link to a folder outside it: neither may be
    // listed.
    fs::create_symlink(dir.file("elsewhere/secret.log"), tree + "/linked.log");
    fs::create_directory_symlink(dir.file("elsewhere"), tree + "/sub.swap");

    const std::wstring top = platform::utf8ToWide(tree);
    std::vector<std::wstring> files;
    informer::listFilesBelow(top, files);
    const auto at = [&top](const std::wstring& relative) {
        return VFileName::combine(top, relative);
    };
    // a.log before B.log shows the names are compared without regard to case; nested paths are
    // joined with backslashes.
    EXPECT_EQ(files, (std::vector<std::wstring>{at(L"a.log"), at(L"B.log"), at(L"sub\\c.log"),
                                                at(L"sub\\deeper\\d.log")}));
    files.clear();
    // A missing folder yields an empty list, not an error.
    informer::listFilesBelow(top + L"/none", files);
    EXPECT_TRUE(files.empty());

    // sub and the link to elsewhere exchange names all the while.
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names in one step, so at any moment sub is either the real
    // folder or the link to elsewhere.
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, (tree + "/sub").c_str(), AT_FDCWD, (tree + "/sub.swap").c_str(),
                        RENAME_EXCHANGE);
    });
    int walksThroughSub = 0;
    std::wstring leaked;
    // Up to 2000 walks, stopping at the first that lists secret.log.
    for (int walk = 0; walk < 2000 && leaked.empty(); ++walk) {
        files.clear();
        informer::listFilesBelow(top, files);
        for (const auto& file : files) {
            walksThroughSub += file.find(L"c.log") != std::wstring::npos;
            if (file.find(L"secret.log") != std::wstring::npos)
                leaked = file;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, L"");
    // At least one walk saw c.log, so some walks ran while sub was the real folder.
    EXPECT_GT(walksThroughSub, 0);
}

} // namespace
