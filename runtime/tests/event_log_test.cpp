/*
 * Tests event source registration and the log manager's reporting to the event log. Each test runs
 * against its own registry file, run folder and event log file. The fixture points the run-folder
 * and event-file environment variables into the registry's temporary folder, so named mutexes and
 * reported events stay inside the test. Each reported event appears as one JSON line in that file,
 * and the registry's own text file is read back to count written keys. Registration takes the
 * message file path from the configuration key and creates the custom log key and a source key
 * beneath it.
 */
#include "platform/errors.h"
#include "platform/event_log.h"
#include "runtime/event_log_registration.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedRegistry;

// The service executable path becomes each source's EventMessageFile. Without it, registration
// throws.
constexpr const char* kConfig =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
    "\"TovixService\"=\"C:\\\\Program Files\\\\Tovix\\\\tovixsrv.exe\"\n";
// The custom log key. Each source is registered as a subkey of it.
constexpr const wchar_t* kLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Tovix";

// A registry, a run folder for the named mutexes and an event log file of the test's own.
class EventLog : public testing::Test {
protected:
    ScopedRegistry registry{kConfig};
    ScopedEnv run{"TOVIX_RUN_DIR", registry.dir().path()};
    std::string eventFile = registry.dir().file("events.jsonl");
    ScopedEnv events{"TOVIX_EVENTLOG_FILE", eventFile};

    // Fails the test unless the lookup returns 0. The 0xDEAD start value makes a lookup that never
    // wrote the result stand out.
    static DWORD dword(const std::wstring& key, const wchar_t* name) {
        DWORD value = 0xDEAD;
        EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, key.c_str(), name, &value, 0), 0) << name;
        return value;
    }
    static std::wstring text(const std::wstring& key, const wchar_t* name) {
        std::wstring value;
        EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, key.c_str(), name, value, REG_SZ, 0), 0)
            << name;
        return value;
    }
    // Whole event file, one JSON object per line. It is empty when nothing was reported or the
    // file does not exist.
    std::string eventLines() const {
        std::ifstream in(eventFile);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

// Resumes the search one character after each hit, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(EventLog, RegistrationCreatesTheCustomLogAndTheSourceKey) {
    HANDLE source = registerEventSource(L"schemalift.exe");
    ASSERT_NE(source, nullptr);
    // A newly created log key gets MaxSize 8388608 and Retention 0. The source key gets
    // TypesSupported 7 and the message file from the configuration.
    EXPECT_EQ(dword(kLogKey, L"MaxSize"), 8'388'608u);
    EXPECT_EQ(dword(kLogKey, L"Retention"), 0u);
    const std::wstring sourceKey = std::wstring(kLogKey) + L"\\schemalift.exe";
    EXPECT_EQ(dword(sourceKey, L"TypesSupported"), 7u);
    EXPECT_EQ(text(sourceKey, L"EventMessageFile"), L"C:\\Program Files\\Tovix\\tovixsrv.exe");

    const wchar_t* strings[] = {L"Upgrade \"failed\"\n", L"C:\\Tovix\\schemalift.exe"};
    // Error event with category 0, event id 1 and two strings. The written line escapes the quote,
    // the newline and the backslashes as JSON.
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    const std::string line = eventLines();
    EXPECT_NE(line.find("\"log\":\"Tovix\",\"source\":\"schemalift.exe\",\"type\":\"error\","
                        "\"category\":0,\"event\":1,"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"strings\":[\"Upgrade \\\"failed\\\"\\n\","
                        "\"C:\\\\Tovix\\\\schemalift.exe\"]}\n"),
              std::string::npos)
        << line;
    struct stat status {};
    ASSERT_EQ(::stat(eventFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the events are the writer's alone";

    // A second registration rewrites the source's values and leaves an existing log key alone.
    registry::Key log(HKEY_LOCAL_MACHINE, kLogKey, KEY_ALL_ACCESS, true);
    // Lowering both values before registering again shows which key gets rewritten: the log key
    // keeps 1024 while the source goes back to 7.
    log.set(L"MaxSize", DWORD{1024});
    registry::Key sourceValues(HKEY_LOCAL_MACHINE, sourceKey, KEY_ALL_ACCESS, true);
    sourceValues.set(L"TypesSupported", DWORD{1});
    HANDLE again = registerEventSource(L"schemalift.exe");
    ASSERT_NE(again, nullptr);
    DeregisterEventSource(again);
    EXPECT_EQ(dword(kLogKey, L"MaxSize"), 1024u);
    EXPECT_EQ(dword(sourceKey, L"TypesSupported"), 7u);
}

TEST_F(EventLog, ASourceKnownToTheApplicationLogGetsTheProductPrefix) {
    // Creating the source under the Application log makes its plain name taken there.
    registry::Key(HKEY_LOCAL_MACHINE,
                  L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\informer.exe",
                  KEY_ALL_ACCESS, false);
    HANDLE source = registerEventSource(L"informer.exe");
    ASSERT_NE(source, nullptr);
    // The source is registered under a prefixed name, with a colon and two spaces before the
    // original name, and reports carry that name too.
    EXPECT_EQ(dword(std::wstring(kLogKey) + L"\\Tovix:  informer.exe", L"TypesSupported"), 7u);
    const wchar_t* strings[] = {L"hello", L"C:\\informer.exe"};
    ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
    EXPECT_NE(eventLines().find("\"source\":\"Tovix:  informer.exe\",\"type\":\"warning\""),
              std::string::npos);
}

TEST_F(EventLog, WithoutTheMessageFileSettingNothingIsRegistered) {
    // Only the header, with no service path: registration throws VFileNotFoundException and leaves
    // no source key behind.
    registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n");
    EXPECT_THROW(registerEventSource(L"schemalift.exe"), VFileNotFoundException);
    EXPECT_FALSE(registry::keyExists(HKEY_LOCAL_MACHINE,
                                     (std::wstring(kLogKey) + L"\\schemalift.exe").c_str(), 0));
}

// Registration waits for the machine-wide mutex, and processes registering together leave
// each key once.
TEST_F(EventLog, RegistrationIsSerialisedByTheMachineWideMutex) {
    // The parent takes the named mutex first, so the three forked children block inside
    // registration.
    VMutex held(FALSE, L"{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}");
    ASSERT_TRUE(held.lock(0));
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HANDLE source = registerEventSource(L"dumpseal.exe");
            ::_exit(source != nullptr ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The 300 ms pause lets the children reach the mutex. The log key must still be absent, since
    // none may write before the parent unlocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(registry::keyExists(HKEY_LOCAL_MACHINE, kLogKey, 0))
        << "nothing is written while another process holds the mutex";
    held.unlock();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child exits 0 only when its registration returned a handle.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string file = registry.read();
    // Each key block appears once in the registry text, so the serialised registrations wrote no
    // duplicate keys. dword:00800000 is 8388608 in hex.
    EXPECT_EQ(occurrences(file, "\\EventLog\\Tovix]\n\"MaxSize\"=dword:00800000\n"
                                "\"Retention\"=dword:00000000\n"),
              1u)
        << file;
    EXPECT_EQ(occurrences(
                  file, "\\EventLog\\Tovix\\dumpseal.exe]\n\"TypesSupported\"=dword:00000007\n"
                        "\"EventMessageFile\"=\"C:\\\\Program Files\\\\Tovix\\\\tovixsrv.exe\"\n"),
              1u)
        << file;
}

TEST_F(EventLog, LogManagerReportsErrorsUnderTheProgramsSource) {
    // Captures stdout so the console output of the log calls is discarded.
    testing::internal::CaptureStdout();
    logMessage(LogLevel::Info, L"routine");
    logMessage(LogLevel::Error, L"step %d failed", 3);
    LogManager::instance().write(LogLevel::Crash, vexception(L"crashed"));
    testing::internal::GetCapturedStdout();
    const std::string lines = eventLines();
    // Exactly two events, the error and the crash, because Info is not reported while Debug is
    // off.
    EXPECT_EQ(occurrences(lines, "\n"), 2u) << lines;
    EXPECT_EQ(lines.find("routine"), std::string::npos) << "Info stays out without Debug";
    // The source is the program's own name, registered on first use. The message is followed by
    // the program's path, which ends in that name.
    EXPECT_NE(lines.find("\"source\":\"runtime_services_tests\",\"type\":\"error\""),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\"strings\":[\"step 3 failed\",\"C:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("runtime_services_tests\"]}"), std::string::npos) << lines;
    EXPECT_EQ(dword(std::wstring(kLogKey) + L"\\runtime_services_tests", L"TypesSupported"), 7u);
}

TEST_F(EventLog, LogManagerWithDebugOnReportsEveryLevel) {
    // With Debug on, Info, Warning and Result become information, warning and success events.
    registry.write(std::string(kConfig) + "\"Debug\"=dword:00000001\n");
    testing::internal::CaptureStdout();
    logMessage(LogLevel::Info, L"routine");
    logMessage(LogLevel::Warning, L"careful");
    logMessage(LogLevel::Result, L"done");
    testing::internal::GetCapturedStdout();
    const std::string lines = eventLines();
    EXPECT_NE(lines.find("\"type\":\"information\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"type\":\"warning\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"type\":\"success\""), std::string::npos) << lines;
}

TEST_F(EventLog, ARefusedRegistrationIsRetriedAtTheNextMessage) {
    registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n");
    testing::internal::CaptureStdout();
    // Registration fails without the service path, so this message is lost and no source is kept.
    // The next message retries once the setting is back.
    logMessage(LogLevel::Error, L"lost");
    EXPECT_EQ(LogManager::instance().getEventLog(), nullptr);
    registry.write(kConfig);
    logMessage(LogLevel::Error, L"reported");
    testing::internal::GetCapturedStdout();
    const std::string lines = eventLines();
    EXPECT_EQ(lines.find("lost"), std::string::npos);
    EXPECT_NE(lines.find("reported"), std::string::npos) << lines;
}

// A report the event log refuses drops the source; the next message registers it again.
TEST_F(EventLog, AFailedReportForgetsTheSourceAndTheNextMessageRegistersAgain) {
    LogManager& log = LogManager::instance();
    // writeEventLog returns whether the report reached the event log.
    ASSERT_TRUE(log.writeEventLog(LogLevel::Error, L"first"));
    const std::wstring sourceKey = std::wstring(kLogKey) + L"\\runtime_services_tests";
    {
        // An event file inside a missing folder makes the report fail, and the source is
        // forgotten.
        ScopedEnv unwritable("TOVIX_EVENTLOG_FILE", registry.dir().file("absent/events.jsonl"));
        EXPECT_FALSE(log.writeEventLog(LogLevel::Error, L"refused"));
    }
    // Setting TypesSupported to 1 makes re-registration visible: it reads 7 again only if the
    // source is registered anew.
    registry::Key(HKEY_LOCAL_MACHINE, sourceKey, KEY_ALL_ACCESS, true)
        .set(L"TypesSupported", DWORD{1});
    ASSERT_TRUE(log.writeEventLog(LogLevel::Warning, L"second"));
    EXPECT_EQ(dword(sourceKey, L"TypesSupported"), 7u) << "the source was registered again";
    const std::string lines = eventLines();
    // Only the first and second messages are in the file; the refused report added no line.
    EXPECT_EQ(occurrences(lines, "\n"), 2u) << lines;
    EXPECT_NE(lines.find("\"type\":\"warning\""), std::string::npos) << lines;
}

} // namespace
