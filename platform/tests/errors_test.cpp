/*
 * Checks how errno values map to Win32 codes, with and without a path, that the last error is kept
 * per thread, and what system messages read for known and unknown codes.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(Errors, ErrnoValuesMapToWin32Codes) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_FILE_EXISTS},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ENOSPC, ERROR_DISK_FULL},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EPIPE, ERROR_BROKEN_PIPE},
        // A peer that goes away in the middle of a message.
        {ECONNRESET, ERROR_BROKEN_PIPE},
        {EHOSTDOWN, ERROR_GEN_FAILURE},
    };
    // EACCES and EPERM share ERROR_ACCESS_DENIED, and ECONNRESET is reported as the same broken
    // pipe as EPIPE.
    for (const auto& c : cases)
        EXPECT_EQ(platform::errorFromErrno(c.err), c.code) << c.err;
}

TEST(Errors, MissingFileOrMissingFolderByTheParent) {
    char pattern[] = "/tmp/tovix-errors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // With a path, ENOENT splits by the parent folder: if the folder exists the file is missing,
    // and if it does not the path is.
    EXPECT_EQ(platform::errorFromErrno(ENOENT, (dir + "/absent.txt").c_str()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::errorFromErrno(ENOENT, (dir + "/no-folder/absent.txt").c_str()),
              ERROR_PATH_NOT_FOUND);
    // Nothing was created inside the folder, so rmdir can remove it.
    rmdir(pattern);
}

TEST(Errors, LastErrorBelongsToTheThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // A new thread starts at ERROR_SUCCESS, and its own SetLastError never reaches the main
    // thread.
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // setLastErrorFromErrno returns the code it stored.
    EXPECT_EQ(platform::setLastErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
}

TEST(Errors, SystemMessagesEndWithALineBreakAndUnknownCodesHaveNone) {
    EXPECT_EQ(platform::systemMessage(ERROR_ACCESS_DENIED), L"Access is denied.\r\n");
    // A script without an interpreter line.
    EXPECT_EQ(platform::systemMessage(ERROR_BAD_EXE_FORMAT),
              L"The file is not a valid application.\r\n");
    // A code with no message gives an empty optional rather than fallback text.
    EXPECT_FALSE(platform::systemMessage(0x12345).has_value());
}

} // namespace
