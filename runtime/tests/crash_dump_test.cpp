// Crash dumps of a real program: the file written for a fault, and the clean-up at exit.
#include "runtime/crash_dump.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

// Passed to posix_spawn so the probe runs with the same environment as the test.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Configuration key header. Tests append value lines to it and write the result through the
// fixture.
constexpr const char* kConfig =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";

// Returns the probe's exit code, or -1 when the spawn fails or the probe does not exit normally.
// So 0 means every requested fault was caught and the probe returned from main.
int runProbe(int faults) {
    const std::string count = std::to_string(faults);
    char* argv[] = {const_cast<char*>(CRASH_PROBE_PATH), const_cast<char*>(count.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe prints a line for each caught fault, and redirecting its stdout to /dev/null keeps
    // that out of the test output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, CRASH_PROBE_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sorted file names, or an empty list when the folder does not exist, so a missing dump folder
// reads as no dumps.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A dump file of the given program with a last-write time days ago.
void oldDump(const std::string& folder, const std::string& name, int daysAgo) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "old";
    // Backdates the file by 24 * daysAgo hours so the clean-up, which keeps the newest dumps, sees
    // a definite age order.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
}

// Keeps only Error-level texts so a test can count what the runtime reported as an error.
struct ErrorLines : ILogHandler {
    std::vector<std::wstring> texts;
    void handle(LogLevel level, const std::wstring& text) override {
        if (level == LogLevel::Error)
            texts.push_back(text);
    }
};

class CrashDumpTest : public ::testing::Test {
protected:
    // Folder used when CrashDumpsLocation is configured. With only the root set, dumps go to
    // etc/crashdumps under it.
    std::string dumps() const { return root_.file("dumps"); }
    // Writes the key header followed by the given value lines, so each test states its whole
    // configuration.
    void configure(const std::string& values) { registry_.write(std::string(kConfig) + values); }
    std::string rootValue() const { return "\"PRODUCT_ROOT_D\"=\"" + root_.path() + "\"\n"; }
    std::string locationValue() const { return "\"CrashDumpsLocation\"=\"" + dumps() + "\"\n"; }

    tovix::test::ScopedTempDir root_;
    tovix::test::ScopedRegistry registry_;
};

} // namespace

// With only the root configured, one fault writes one dump whose name is the program name plus an
// eight-digit and a six-digit time stamp. The dump is a text report with the signal, exception
// code, faulting address, backtrace and memory map.
TEST_F(CrashDumpTest, AFaultLeavesAPrivateReportNamedAfterTheProgramAndTheTime) {
    configure(rootValue());
    ASSERT_EQ(runProbe(1), 0);
    const std::string folder = root_.file("etc/crashdumps");
    const auto names = namesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(crash_probe\d{8}_\d{6}\.dmp)")))
        << names[0];
    const std::string path = folder + "/" + names[0];
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Mode 0600: only the owner may read or write the report.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string report = contentOf(path);
    for (const char* part :
         {"Crash report\n", "signal: 11 (SIGSEGV)", "exception code: 0xC0000005",
          "data address: 0x10 (read)", "rip 0x", "backtrace:", "memory map:", "crash_probe"})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
}

// Three faults in one run can fall in the same second. The optional numeric suffix keeps their
// names apart, so all three files remain.
TEST_F(CrashDumpTest, DumpsOfOneSecondGetNamesOfTheirOwn) {
    configure(rootValue() + locationValue());
    ASSERT_EQ(runProbe(3), 0);
    const auto names = namesIn(dumps());
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names)
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(crash_probe\d{8}_\d{6}(_\d+)?\.dmp)")))
            << name;
}

TEST_F(CrashDumpTest, TheCleanUpKeepsTheNewestOfThisProgramOnly) {
    configure(rootValue() + locationValue());
    fs::create_directories(dumps() + "/kept-folder.dmp");
    // Offsets run from 30 down to 19 days ago, so the file numbered 10 is the oldest and 21 the
    // newest. Keeping ten removes exactly the ones numbered 10 and 11.
    for (int i = 0; i < 12; ++i)
        oldDump(dumps(), "crash_probe201403" + std::to_string(10 + i) + "_101502.dmp", 30 - i);
    // The name starts with the probe's name but continues with 2_, so it belongs to another
    // program and must survive.
    oldDump(dumps(), "crash_probe2_20140301_101502.dmp", 100); // another program
    oldDump(dumps(), "schemalift20140301_101502.dmp", 100);
    oldDump(dumps(), "crash_probe20140301_101502.dmp.zip", 100);
    ASSERT_EQ(runProbe(0), 0);
    const auto names = namesIn(dumps());
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) {
                                return n.rfind("crash_probe2014", 0) == 0 && n.ends_with(".dmp");
                            }),
              10);
    for (const char* gone : {"crash_probe20140310_101502.dmp", "crash_probe20140311_101502.dmp"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    for (const char* kept : {"crash_probe2_20140301_101502.dmp", "schemalift20140301_101502.dmp",
                             "crash_probe20140301_101502.dmp.zip", "kept-folder.dmp",
                             "crash_probe20140312_101502.dmp"})
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;

    // A second name of a root-only read-only file, named as a dump of this program, is not the
    // program's dump: it stays, and the file keeps its mode.
    const std::string secret = root_.file("secret");
    std::ofstream(secret) << "secret";
    ::chmod(secret.c_str(), 0400);
    fs::create_hard_link(secret, dumps() + "/crash_probe20140101_101502.dmp");
    // A maximum count of zero deletes all ten remaining dumps of this program at exit.
    configure(rootValue() + locationValue() + "\"CrashDumpsMaxCount\"=dword:00000000\n");
    ASSERT_EQ(runProbe(0), 0);
    // the other program's, the archive, the folder and the second name
    EXPECT_EQ(namesIn(dumps()).size(), 5u);
    struct stat status {};
    ::stat(secret.c_str(), &status);
    // The clean-up must not change the linked file's permission bits either.
    EXPECT_EQ(status.st_mode & 07777, 0400u);
}

// Twelve dumps are planted first. A faulting run either with dumps switched off or with no root
// configured must leave exactly those twelve: nothing added, nothing cleaned.
TEST_F(CrashDumpTest, SwitchedOffOrWithoutARootNothingIsWrittenOrDeleted) {
    fs::create_directories(dumps());
    for (int i = 0; i < 12; ++i)
        oldDump(dumps(), "crash_probe201403" + std::to_string(10 + i) + "_101502.dmp", 30 - i);
    for (const std::string& values :
         {rootValue() + locationValue() + "\"CrashDumpsEnabled\"=dword:00000000\n",
          locationValue()}) {
        configure(values);
        ASSERT_EQ(runProbe(1), 0);
        EXPECT_EQ(namesIn(dumps()).size(), 12u) << values;
    }
}

// In this process: switched off, a dump name is refused; switched on, a dump that cannot be
// written is logged as an error and never thrown into the translator.
TEST_F(CrashDumpTest, ADisabledOrUnwritableDumpIsReportedNotThrown) {
    configure(rootValue() + locationValue() + "\"CrashDumpsEnabled\"=dword:00000000\n");
    {
        // Disabled by configuration, the info object reports enabled as false and creates no
        // folder, as the check after this block confirms.
        CrashDumpInfo off;
        EXPECT_FALSE(off.enabled);
        try {
            off.getFileName();
            FAIL() << "a dump name was made with dumps switched off";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), L"Crash dumping does not enabled");
        }
        EXCEPTION_RECORD record{};
        EXCEPTION_POINTERS pointers{&record, nullptr, 0, nullptr};
        EXPECT_NO_THROW(dumpOnStructuredException(&pointers, off));
    }
    EXPECT_FALSE(fs::exists(dumps()));

    configure(rootValue() + locationValue());
    CrashDumpInfo on;
    ASSERT_TRUE(on.enabled);
    EXPECT_TRUE(fs::is_directory(dumps())) << "the folder is made at start";
    ErrorLines errors;
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{&record, nullptr, 0, nullptr};
    EXPECT_NO_THROW(
        internalDumpMiniDump(VFileName::combine(on.directory, L"missing\\x.dmp"), &pointers, 7));
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find(L"Unable to generate dump file"), std::wstring::npos)
        << errors.texts[0];
    EXPECT_NE(errors.texts[0].find(L"internalDumpMiniDump"), std::wstring::npos);
}

// The translator writes inside the signal handler and cannot log there: a failed dump is kept
// and logged when the translator's guard ends.
TEST_F(CrashDumpTest, ADumpThatFailsInTheHandlerIsLoggedWhenTheGuardEnds) {
    configure(rootValue() + locationValue());
    CrashDumpInfo on;
    ASSERT_TRUE(on.enabled);
    // A stem inside a missing subfolder makes the write from the signal handler fail.
    on.nativeStem = dumps() + "/missing/probe";
    ErrorLines errors;
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{&record, nullptr, 0, nullptr};
    on.writeFromSignalHandler(&pointers);
    EXPECT_TRUE(errors.texts.empty()) << "logged inside the handler";
    { SeTranslatorGuard guard(nullptr); }
    ASSERT_EQ(errors.texts.size(), 1u);
    EXPECT_NE(errors.texts[0].find(L"Unable to generate dump file"), std::wstring::npos)
        << errors.texts[0];
    { SeTranslatorGuard guard(nullptr); }
    EXPECT_EQ(errors.texts.size(), 1u) << "one failure is logged once";
}
