/*
 * Checks refuseForeignFolderOf, which throws a vexception when a file's folder could be written
 * by, or belongs to, another user, and the text it gives. refusalOf turns that throw into a plain
 * string, empty when the folder is accepted. The case table builds folders with different modes
 * and owners in a temporary folder and checks the start and the cause of each refusal.
 */
#include "platform/text.h"
#include "runtime/own_folder.h"
#include "runtime/vexception.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The text refusing the file's folder, or "" when it is accepted.
std::string refusalOf(const std::string& file) {
    try {
        // The file itself is never created; only its folder is judged.
        refuseForeignFolderOf(platform::utf8ToWide(file));
        return {};
    } catch (const vexception& e) {
        return platform::wideToUtf8(e.message());
    }
}

TEST(OwnFolder, AFolderAnotherUserControlsIsRefusedNamingItAndItsOwner) {
    tovix::test::ScopedTempDir dir;
    const auto other = tovix::test::otherUser();
    const struct {
        const char* folder;
        int mode; // -1: not made
        bool toOtherUser;
        const char* refusal; // "" when accepted
    } cases[] = {
        {"own", 0755, false, ""},
        {"shared", 01777, false, ""},
        {"absent", -1, false, ""}, // the write reports it
        {"open", 0777, false, "may be written by other users (mode 0777)"},
        {"theirs", 0755, true, "belongs to the user nobody"},
        {"theirs/own", 0755, false, "is reached through"}, // which nobody could swap
        {"theirs/absent", -1, false, "is reached through"},
    };
    for (const auto& c : cases) {
        // Cases that need another user are skipped when otherUser gives none, including the
        // folders below "theirs".
        if ((c.toOtherUser || std::string(c.folder).starts_with("theirs/")) && !other)
            continue;
        const std::string folder = dir.file(c.folder);
        // The cases run in table order, so "theirs" exists and has been given away before the
        // folders below it are made.
        if (c.mode >= 0) {
            fs::create_directory(folder);
            ::chmod(folder.c_str(), static_cast<mode_t>(c.mode));
        }
        if (c.toOtherUser)
            ::chown(folder.c_str(), other->uid, other->gid);
        // Every case asks about the same file name inside its folder.
        const std::string refusal = refusalOf(folder + "/kdx-export.xml");
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "") << c.folder;
            continue;
        }
        // Each refusal starts by naming the folder and then gives the cause from the table.
        EXPECT_NE(refusal.find("The folder " + folder), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

} // namespace
