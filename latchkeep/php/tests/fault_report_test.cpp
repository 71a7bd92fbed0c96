/*
 * Tests the crash-dump helpers without causing a real fault. It covers the dump file name built
 * from a local time and a microsecond count, and the dump folder placed under a product root. It
 * also covers the on/off switch, read from a private registry file that RegistryFile points
 * TOVIX_REGISTRY at for the length of the test.
 */
#include "config_registry.h"
#include "fault_report.h"
#include "registry_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The seconds are local seconds since 1970, and the name is date, underscore, time, then six
// zero-padded microsecond digits, so 0 seconds with 1 microsecond gives 19700101_000000.000001.
TEST(CrashDumpFileName, NamesTheLocalMomentWithMicroseconds) {
    struct Case {
        std::int64_t localSeconds;
        long microseconds;
        const char* expected;
    } cases[] = {
        {1706745599, 123456, "latchkeep_20240131_235959.123456.dmp"},
        {951782400, 0, "latchkeep_20000229_000000.000000.dmp"},
        {0, 1, "latchkeep_19700101_000000.000001.dmp"},
        {4102444799, 999999, "latchkeep_20991231_235959.999999.dmp"},
    };
    for (const Case& c : cases) {
        // The buffer is exactly kCrashDumpNameSize characters, so every case, including the one in
        // 2099, must fit it with its terminator.
        char name[kCrashDumpNameSize];
        formatCrashDumpFileName(c.localSeconds, c.microseconds, name);
        EXPECT_STREQ(c.expected, name);
    }
}

// Trailing slashes on the root collapse into one separator, and an empty root yields a relative
// folder.
TEST(CrashDumpFileName, FolderIsEtcCrashdumpsBelowTheProductRoot) {
    EXPECT_EQ("/opt/tovix/etc/crashdumps", crashDumpFolder("/opt/tovix"));
    EXPECT_EQ("/opt/tovix/etc/crashdumps", crashDumpFolder("/opt/tovix//"));
    EXPECT_EQ("/etc/crashdumps", crashDumpFolder("/"));
    EXPECT_EQ("etc/crashdumps", crashDumpFolder(""));
}

TEST(CrashDumpSwitch, OnlyTheExactTextTrueSwitchesDumpsOn) {
    RegistryFile registry;
    // The constructor wrote a registry file with no values, so this checks the switch when the
    // value is absent.
    EXPECT_FALSE(crashDumpsEnabled()); // value missing
    EXPECT_EQ("", readConfigRegistryValue("GenerateLatchKeepCrashDumps"));
    struct Case {
        const char* value;
        bool enabled;
    } cases[] = {{"true", true},   {"True", false}, {"1", false},
                 {"true ", false}, {"", false},     {"yes", false}};
    for (const Case& c : cases) {
        registry.writeConfigValues(std::string("\"GenerateLatchKeepCrashDumps\"=\"") + c.value +
                                   "\"\n");
        EXPECT_EQ(c.enabled, crashDumpsEnabled()) << '"' << c.value << '"';
    }
}

TEST(CrashDumpSwitch, SettingsTakeTheFolderOnlyWhenDumpsAreOn) {
    RegistryFile registry;
    registry.writeConfigValues(
        "\"GenerateLatchKeepCrashDumps\"=\"true\"\n\"PRODUCT_ROOT_D\"=\"/srv/tovix\"\n");
    CrashDumpSettings settings = currentCrashDumpSettings();
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ("/srv/tovix/etc/crashdumps", settings.folder);

    // Each write replaces the whole file, so this drops the switch while keeping the root, and the
    // folder then comes back empty.
    registry.writeConfigValues("\"PRODUCT_ROOT_D\"=\"/srv/tovix\"\n");
    settings = currentCrashDumpSettings();
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ("", settings.folder);
}

} // namespace
