// Real fault signals in a child process: the report is written (or not) and the process
// still ends by the signal. Not run under AddressSanitizer, which owns the fault signals.

#include "fault_report.h"
#include "platform/named_mutex_file.h"
#include "registry_file.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void faultByNullWrite() {
    volatile int* volatile target = nullptr;
    *target = 1;
    std::abort();
}

std::vector<fs::path> reportsIn(const fs::path& folder) {
    std::vector<fs::path> reports;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
        reports.push_back(it->path());
    return reports;
}

struct Case {
    const char* label;
    const char* dumpsValue;
    bool folderExists;
    bool insideModule;
    bool disarmed; // the module is being unloaded
    int signal;    // sent with raise(); 0: a real access fault
    std::size_t reports;
};

TEST(FaultReportDeathTest, FaultsInsideTheModuleAreReportedWhenSwitchedOnAndStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must see this test's files
    const Case cases[] = {
        {"access fault, dumps on", "true", true, true, false, 0, 1},
        {"sent SIGBUS, dumps on", "true", true, true, false, SIGBUS, 1},
        {"dumps switched on wrongly", "True", true, true, false, 0, 0},
        {"folder missing", "true", false, true, false, 0, 0},
        {"fault outside the module", "true", true, false, false, 0, 0},
        {"handlers taken back", "true", true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        RegistryFile registry;
        const fs::path folder = fs::path(registry.root()) / "product" / "etc" / "crashdumps";
        if (c.folderExists)
            fs::create_directories(folder);
        registry.writeConfigValues(std::string("\"GenerateLatchKeepCrashDumps\"=\"") +
                                   c.dumpsValue + "\"\n\"PRODUCT_ROOT_D\"=\"" + registry.root() +
                                   "/product\"\n");
        const auto fault = [&c] {
            armFaultReports(currentCrashDumpSettings());
            if (c.disarmed)
                disarmFaultReports();
            if (c.insideModule) {
                FaultReportScope scope;
                if (c.signal != 0)
                    std::raise(c.signal);
                faultByNullWrite();
            }
            faultByNullWrite();
        };
        EXPECT_EXIT(fault(), ::testing::KilledBySignal(c.signal != 0 ? c.signal : SIGSEGV), "")
            << c.label;

        const auto reports = reportsIn(folder);
        ASSERT_EQ(c.reports, reports.size()) << c.label;
        if (reports.empty())
            continue;
        const std::string name = reports[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(latchkeep_\d{8}_\d{6}\.\d{6}\.dmp)")))
            << name;
        struct stat info {};
        ASSERT_EQ(0, ::stat(reports[0].c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 0777u);
        std::stringstream text;
        text << std::ifstream(reports[0].string()).rdbuf();
        const int expectedSignal = c.signal != 0 ? c.signal : SIGSEGV;
        EXPECT_NE(std::string::npos, text.str().find("signal: " + std::to_string(expectedSignal)))
            << c.label;
        EXPECT_NE(std::string::npos, text.str().find("backtrace:")) << c.label;
        EXPECT_NE(std::string::npos, text.str().find("memory map:")) << c.label;
    }
}

// A fault signal sent by a process (kill) to a process of the module that holds the engine's
// mutex ends it at the first signal, whichever of the module's handlers and the lock file's
// guard came first, inside a method or outside.
TEST(FaultReportDeathTest, ASentFaultSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const struct {
        const char* label;
        int signal;
        bool guardFirst;
        bool insideModule;
    } cases[] = {
        {"SIGSEGV, guard first, in a method", SIGSEGV, true, true},
        {"SIGBUS, guard first, in a method", SIGBUS, true, true},
        {"SIGBUS, guard last, outside", SIGBUS, false, false},
        {"SIGFPE, guard last, in a method", SIGFPE, false, true},
        {"SIGILL, guard first, outside", SIGILL, true, false},
    };
    for (const auto& c : cases) {
        RegistryFile registry; // a folder of its own for the lock file
        const std::string lockFile = registry.root() + "/lock";
        const auto holdMutex = [&] {
            platform::NamedMutexFile::Failure failure;
            platform::NamedMutexFile* file = platform::NamedMutexFile::open(
                lockFile, true, platform::NamedMutexAccess::CreatorOnly, failure);
            if (file == nullptr || file->word().tryLock() != platform::NamedMutexTake::Taken)
                std::_Exit(3);
        };
        const auto sent = [&] {
            if (c.guardFirst)
                holdMutex();
            armFaultReports(CrashDumpSettings{});
            if (!c.guardFirst)
                holdMutex();
            if (c.insideModule) {
                FaultReportScope scope;
                ::kill(::getpid(), c.signal);
                std::_Exit(0); // the signal was lost
            }
            ::kill(::getpid(), c.signal);
            std::_Exit(0);
        };
        EXPECT_EXIT(sent(), ::testing::KilledBySignal(c.signal), "") << c.label;
    }
}

} // namespace
