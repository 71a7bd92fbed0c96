// Files written whole under a passing name: the passing name may hold whatever another user
// put there when the folder is one that others can write.
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "schemalift/machinery/durable_file.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DurableFile, WhatWasPutAtThePassingNameIsReplacedNeverWrittenThrough) {
    const struct {
        const char* what;
        std::function<void(const std::string& name, const std::string& target)> plant;
    } cases[] = {
        {"nothing", [](auto&, auto&) {}},
        {"a link to a file", [](auto& name, auto& target) { fs::create_symlink(target, name); }},
        {"a link to no file",
         [](auto& name, auto& target) { fs::create_symlink(target + ".absent", name); }},
        {"a second name of a file",
         [](auto& name, auto& target) { fs::create_hard_link(target, name); }},
        {"a left-over record", [](auto& name, auto&) { std::ofstream(name) << "half a record"; }},
    };
    for (const auto& c : cases) {
        tovix::test::ScopedTempDir dir;
        // Others may write the folder (sticky: none may replace another's names).
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        const platform::HeldFolder folder = holdFolder(platform::utf8ToWide(dir.path()), false);
        const std::string record = dir.file("schemalift-progress");
        const std::string target = dir.file("root-only");
        std::ofstream(target) << "secret";
        c.plant(record + ".new", target);
        writeFileDurably(folder, "schemalift-progress", "step 1\nstep 2\n");
        EXPECT_EQ(read(record), "step 1\nstep 2\n") << c.what;
        EXPECT_EQ(read(target), "secret") << c.what;
        EXPECT_FALSE(fs::exists(target + ".absent")) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(record + ".new"))) << c.what;
        struct stat status {};
        ASSERT_EQ(::lstat(record.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(status.st_nlink, 1u) << c.what;

        // A private file made at a name that a link holds is a new file, not the link's target.
        fs::remove(record);
        fs::create_symlink(target, record);
        createPrivateFile(folder, "schemalift-progress");
        EXPECT_EQ(read(target), "secret") << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record))) << c.what;
    }
}

} // namespace
