/*
 * Tests for OsVersion and VFileName. OsVersion reads the system version through a replaceable
 * Source, and the fake here lets each case act as a chosen version. ScopedOsVersion swaps the
 * process-wide instance so VFileName's version-dependent branches can run as on an older system.
 * The VFileName tests compare normalisation, long-path prefixes, combining, roots, path components
 * and environment expansion against fixed strings, running combine and removeFileSpec under both
 * branches.
 */
#include "runtime/os_version.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A system that reports the given version; verifyVersion answers isReally63.
class FakeSource : public OsVersion::Source {
public:
    // A major of 0 makes getVersion fail; isReally63 decides the verifyVersion answer.
    FakeSource(DWORD major, DWORD minor, BYTE productType, bool isReally63 = false)
        : major_(major), minor_(minor), productType_(productType), isReally63_(isReally63) {}
    BOOL getVersion(OSVERSIONINFOEXW* info) override {
        info->dwMajorVersion = major_;
        info->dwMinorVersion = minor_;
        // The build is always 9200, so a 9600 in a result can only come from OsVersion's own
        // correction.
        info->dwBuildNumber = 9200;
        info->wProductType = productType_;
        return major_ != 0;
    }
    // Counts every call and confirms only an exact 6.3 check on major and minor alone, so any
    // other query is answered false.
    BOOL verifyVersion(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG) override {
        ++verifyCalls;
        return isReally63_ && info->dwMajorVersion == 6 && info->dwMinorVersion == 3 &&
               typeMask == (VER_MAJORVERSION | VER_MINORVERSION);
    }
    int verifyCalls = 0;

private:
    DWORD major_, minor_;
    BYTE productType_;
    bool isReally63_;
};

// Runs the path code as on a system of the given version for the scope.
class ScopedOsVersion {
public:
    ScopedOsVersion(DWORD major, DWORD minor) {
        // The source is destroyed when the constructor returns, so this relies on OsVersion taking
        // what it needs while it is built.
        FakeSource source(major, minor, VER_NT_SERVER);
        OsVersion::replaceInstance(std::make_unique<OsVersion>(source));
    }
    ~ScopedOsVersion() { OsVersion::replaceInstance(nullptr); }
};

using Pair = std::pair<std::wstring, std::wstring>;

TEST(OsVersion, AServerReporting62IsCorrectedWhenItIs63) {
    // Only a server reporting 6.2 is verified: if really 6.3, minor becomes 3 and build 9600; a
    // 6.2 workstation, 6.1 and 10.0 are taken as reported with no verify call, and
    // isWindows8OrLater holds from 6.2 up.
    const struct {
        DWORD major, minor;
        BYTE type;
        bool really63;
        DWORD expectedMinor, expectedBuild;
        bool windows8OrLater;
        int verifyCalls;
    } cases[] = {
        {6, 2, VER_NT_SERVER, true, 3, 9600, true, 1},
        {6, 2, VER_NT_SERVER, false, 2, 9200, true, 1},
        {6, 2, VER_NT_WORKSTATION, true, 2, 9200, true, 0},
        {6, 1, VER_NT_SERVER, true, 1, 9200, false, 0},
        {10, 0, VER_NT_SERVER, false, 0, 9200, true, 0},
    };
    for (const auto& c : cases) {
        FakeSource source(c.major, c.minor, c.type, c.really63);
        const OsVersion version(source);
        EXPECT_EQ(version.info().dwMinorVersion, c.expectedMinor) << c.major << "." << c.minor;
        EXPECT_EQ(version.info().dwBuildNumber, c.expectedBuild) << c.major << "." << c.minor;
        EXPECT_EQ(version.isWindows8OrLater(), c.windows8OrLater) << c.major << "." << c.minor;
        EXPECT_EQ(source.verifyCalls, c.verifyCalls) << c.major << "." << c.minor;
    }
    // A failing getVersion makes the constructor raise with this text.
    FakeSource failing(0, 0, VER_NT_SERVER);
    EXPECT_NE(tovix::test::raisedMessage([&] {
                  OsVersion version(failing);
              }).find(L"Unable to obtain system version"),
              std::wstring::npos);

    // With no replacement the shared instance here reports major 10 on a server, and each call
    // returns the same object.
    const OsVersion& system = OsVersion::instance();
    EXPECT_EQ(system.info().dwMajorVersion, 10u);
    EXPECT_EQ(system.info().wProductType, VER_NT_SERVER);
    EXPECT_EQ(&OsVersion::instance(), &system);
}

TEST(VFileName, NormalizeResolvesDotsAndKeepsPrefixes) {
    const Pair cases[] = {
        {L"", L""},
        {L".", L""},
        {L"/", L"\\"},
        {L"C:/a/./b/../c", L"C:\\a\\c"},
        {L"C:\\..", L""},
        {L"a\\..\\..\\b", L"..\\b"},
        {L"..\\..\\a\\..\\b", L"..\\..\\b"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\b"},
        {L"\\\\.\\pipe\\a\\..\\b", L"\\\\.\\pipe\\b"},
        {L"\\\\server\\share\\x", L"\\server\\share\\x"},
        {L"\\\\\\a", L"\\a"},
        {L"C:\\dir\\", L"C:\\dir\\"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(VFileName::normalize(path), expected) << path;
}

TEST(VFileName, LongFormIsOnlyForDrivePaths) {
    // Only a drive path gains \\?\, after normalising, so "C:" becomes \\?\C:\; UNC, relative and
    // already prefixed paths come back unchanged.
    const Pair cases[] = {
        {L"C:", L"\\\\?\\C:\\"},          {L"C:\\a\\..\\b", L"\\\\?\\C:\\b"},
        {L"d:/x/", L"\\\\?\\d:\\x\\"},    {L"\\\\server\\share", L"\\\\server\\share"},
        {L"admin\\logs", L"admin\\logs"}, {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(VFileName::toLongPath(path), expected) << path;
    EXPECT_EQ(VFileName::removeLongPathPrefix(L"\\??\\C:\\x"), L"C:\\x");
    EXPECT_EQ(VFileName::removeLongPathPrefix(L"\\\\.\\pipe\\x"), L"\\\\.\\pipe\\x");
    // An empty path becomes a lone separator, and an existing trailing separator is not doubled.
    EXPECT_EQ(VFileName::addTrailingSlash(L""), L"\\");
    EXPECT_EQ(VFileName::addTrailingSlash(L"C:\\x\\"), L"C:\\x\\");
}

// One table is checked under both version branches, so they must agree; an absolute drive path in
// the file part replaces dir entirely.
struct CombineCase {
    const wchar_t* dir;
    const wchar_t* file;
    const wchar_t* expected;
};

// On every generation a file part with leading separators is taken as relative to dir.
const CombineCase kCombineCases[] = {
    {L"C:\\dir", L"\\file.txt", L"C:\\dir\\file.txt"},
    {L"C:\\dir\\", L"sub\\..\\f", L"C:\\dir\\f"},
    {L"C:\\dir", L"", L"C:\\dir"},
    {L"admin\\logs", L"x.log", L"admin\\logs\\x.log"},
    {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
    {L"C:\\dir", L"D:\\other", L"D:\\other"},
};

TEST(VFileName, CombineOnWindows8OrLaterUsesThePathLibrary) {
    for (const auto& c : kCombineCases)
        EXPECT_EQ(VFileName::combine(c.dir, c.file), c.expected) << c.dir << " + " << c.file;
    // A bare drive gets a separator before the file, and an empty dir leaves the file unchanged.
    EXPECT_EQ(VFileName::combine(L"C:", L"x"), L"C:\\x");
    EXPECT_EQ(VFileName::combine(L"", L"x"), L"x");
    const std::wstring deep = L"C:\\" + std::wstring(300, L'a');
    EXPECT_EQ(VFileName::combine(deep, L"f"), deep + L"\\f") << "never the long-path prefix";
}

TEST(VFileName, CombineOnOlderSystemsUsesTheClassicFunctionsAndLongPaths) {
    // Until the scope ends VFileName sees 6.1 and takes its older branch.
    ScopedOsVersion windows7(6, 1);
    for (const auto& c : kCombineCases)
        EXPECT_EQ(VFileName::combine(c.dir, c.file), c.expected) << c.dir << " + " << c.file;
    const std::wstring deep = L"C:\\" + std::wstring(250, L'a');
    // A long directory plus a file part with a leading separator and ".." still combines to the
    // resolved path, with no prefix in the result.
    EXPECT_EQ(VFileName::combine(deep + L"\\x", L"\\y\\..\\file.txt"), deep + L"\\x\\file.txt");
}

TEST(VFileName, RemoveFileSpecNeverRemovesTheRoot) {
    const Pair cases[] = {
        {L"C:\\dir\\file", L"C:\\dir"},
        {L"C:\\dir", L"C:\\"},
        {L"C:\\", L"C:\\"},
        {L"file", L""},
        {L"dir\\sub\\", L"dir\\sub"},
        {L"\\\\server\\share\\x", L"\\\\server\\share"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(VFileName::removeFileSpec(path), expected) << path;
    ScopedOsVersion windows7(6, 1);
    for (const auto& [path, expected] : cases) {
        // Older systems work on the normalised path, which has lost one backslash of a UNC.
        const bool unc = path.rfind(L"\\\\", 0) == 0;
        EXPECT_EQ(VFileName::removeFileSpec(path), unc ? expected.substr(1) : expected)
            << "older: " << path;
    }
    const std::wstring deep = L"C:\\" + std::wstring(300, L'a');
    // Past the classic length only a trailing separator goes, and a last part goes together with
    // its separator.
    EXPECT_EQ(VFileName::removeFileSpec(deep + L"\\"), deep) << "only the separator goes";
    EXPECT_EQ(VFileName::removeFileSpec(deep + L"\\b"), deep);
}

TEST(VFileName, ComponentsOfAPath) {
    // The extension runs from the last dot of the last part and keeps the dot, but a space after
    // the dot means none; a trailing separator makes the file name "dir\" with no extension, and
    // an empty path counts as relative.
    const struct {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* fileName;
        bool relative;
        const wchar_t* withoutExtension;
    } cases[] = {
        {L"C:\\a.b\\file.txt", L".txt", L"file.txt", false, L"C:\\a.b\\file"},
        {L"C:\\a.b\\file", L"", L"file", false, L"C:\\a.b\\file"},
        {L"archive.tar.gz", L".gz", L"archive.tar.gz", true, L"archive.tar"},
        {L"file.", L".", L"file.", true, L"file"},
        {L"name.with space", L"", L"name.with space", true, L"name.with space"},
        {L"\\rooted\\x.log", L".log", L"x.log", false, L"\\rooted\\x"},
        {L"C:\\dir\\", L"", L"dir\\", false, L"C:\\dir\\"},
        {L"", L"", L"", true, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VFileName::extension(c.path), c.extension) << c.path;
        EXPECT_EQ(VFileName::fileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(VFileName::isRelative(c.path), c.relative) << c.path;
        EXPECT_EQ(VFileName::removeExtension(c.path), c.withoutExtension) << c.path;
    }
}

TEST(VFileName, RootOfAPathOrAnError) {
    const Pair cases[] = {
        {L"C:\\dir\\f", L"C:\\"},
        {L"C:", L"C:"},
        {L"\\\\server\\share\\x\\y", L"\\\\server\\share"},
        {L"\\dir", L"\\"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(VFileName::root(path), expected) << path;
    // A relative path has no root, so root raises with a message naming the path.
    EXPECT_EQ(tovix::test::raisedMessage([] { VFileName::root(L"admin\\logs"); }),
              L"PathStripToRoot failed for fileName=admin\\logs");
}

TEST(VFileName, ExpandsEnvironmentReferences) {
    ::setenv("TOVIX_TEST_ROOT", "/srv/tovix", 1);
    // The variable lives in the POSIX environment, and name lookup ignores case.
    EXPECT_EQ(VFileName::expandEnvironmentStrings(L"%TOVIX_TEST_ROOT%\\admin"),
              L"/srv/tovix\\admin");
    EXPECT_EQ(VFileName::expandEnvironmentStrings(L"%tovix_test_root%"), L"/srv/tovix");
    // Undefined names and lone percent signs are left as written.
    EXPECT_EQ(VFileName::expandEnvironmentStrings(L"100% %TOVIX_TEST_UNDEFINED% %"),
              L"100% %TOVIX_TEST_UNDEFINED% %");
    // The first percent stays literal and the second begins the reference, giving "50%" followed
    // by the value.
    EXPECT_EQ(VFileName::expandEnvironmentStrings(L"50%%TOVIX_TEST_ROOT%"), L"50%/srv/tovix");
    ::unsetenv("TOVIX_TEST_ROOT");
}

} // namespace
