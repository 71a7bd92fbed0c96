/*
 * Checks both directions of the mapping between Windows and native paths, with drive folders taken
 * from the TOVIX_DRIVE_ environment variables while they are set and from the default once they
 * are unset.
 */
#include "platform/path_map.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PathMap, WindowsPathsMapIntoDriveFolders) {
    // C's folder ends in a slash and D's does not, yet both give single separators in the results.
    setenv("TOVIX_DRIVE_C", "/srv/c/", 1);
    setenv("TOVIX_DRIVE_D", "/srv/d", 1);
    const struct {
        const wchar_t* windows;
        const char* native;
    } cases[] = {
        {L"C:\\Tovix\\admin\\logs", "/srv/c/Tovix/admin/logs"},
        {L"\\\\?\\C:\\x\\y.txt", "/srv/c/x/y.txt"},
        {L"c:/mixed\\seps", "/srv/c/mixed/seps"},
        {L"D:\\f", "/srv/d/f"},
        {L"C:", "/srv/c/"},
        {L"/already/native", "/already/native"},
        {L"admin\\logs", "admin/logs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::windowsToNativePath(c.windows), c.native);
    EXPECT_EQ(platform::nativeToWindowsPath("/srv/c/Tovix/x.exe"), L"C:\\Tovix\\x.exe");
    // "/srv/cx" only shares a text prefix with C's folder "/srv/c/", so it is not under it and
    // comes back unchanged.
    EXPECT_EQ(platform::nativeToWindowsPath("/srv/cx/y"), L"/srv/cx/y");
    unsetenv("TOVIX_DRIVE_C");
    unsetenv("TOVIX_DRIVE_D");
    // With no variables set, C maps to the root, so both directions just swap separators.
    EXPECT_EQ(platform::nativeToWindowsPath("/usr/bin/x"), L"C:\\usr\\bin\\x");
    EXPECT_EQ(platform::windowsToNativePath(L"C:\\usr\\bin\\x"), "/usr/bin/x");
}

} // namespace
