// The walk of a step table between two versions, with recording steps in place of the product's.
#include "schemalift/step_table.h"

#include "runtime/log_manager.h"
#include "runtime/text.h"
#include "schemalift/run_lock.h"
#include "sysint/versions.h"
#include "tests/harness/capturing_log.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The versions of the product's steps, in table order.
constexpr std::array kVersions = {
    L"11.0.0",  L"11.0.1",  L"11.0.2",  L"11.0.3",  L"11.0.4",  L"11.0.8",  L"11.0.9",
    L"11.1.0",  L"11.1.11", L"11.1.12", L"11.1.13", L"11.1.14", L"11.1.17", L"11.1.18",
    L"11.5.19", L"11.5.20", L"11.5.21", L"11.5.22", L"11.5.23", L"11.5.25", L"11.5.29",
    L"11.5.31", L"11.5.32", L"11.6.0",  L"11.6.2",  L"11.6.3",  L"11.6.4",  L"12.0.7",
    L"12.0.8",  L"12.0.10", L"12.0.11", L"12.0.15", L"12.0.16", L"12.0.18", L"12.1.0",
    L"12.1.4",  L"12.1.5",  L"12.1.6",  L"12.1.7",  L"12.1.8",  L"12.1.9"};

std::vector<std::wstring> g_ran;
// The progress record as each step found it, by version.
std::map<std::wstring, std::string> g_recordAtStep;
std::string g_recordPath;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
// What the recording step of a version does besides recording itself.
std::wstring g_logErrorAt, g_logInfoAt, g_throwAt;

template <std::size_t I> void recordingStep() {
    const std::wstring version = kVersions[I];
    g_ran.push_back(version);
    g_recordAtStep[version] = fileText(g_recordPath);
    if (version == g_logInfoAt) {
        logMessage(LogLevel::Info, L"SQL: %s", L"select 1");
        logMessage(LogLevel::Warning, L"a warning");
        logMessage(LogLevel::Result, L"a result");
    }
    if (version == g_logErrorAt)
        logMessage(LogLevel::Error, L"step %s failed", version.c_str());
    if (version == g_throwAt)
        throw std::runtime_error("step left by an exception");
}

template <std::size_t... I> auto makeTable(std::index_sequence<I...>) {
    return std::array<UpgradeStep, sizeof...(I)>{UpgradeStep{kVersions[I], recordingStep<I>}...};
}

const auto kTable = makeTable(std::make_index_sequence<kVersions.size()>());

// The database in memory: its identity, the run's mark, the steps recorded as run, and what the
// walk asked of it.
struct FakeDatabase : UpgradeDatabase {
    std::wstring identity() override { return name; }
    std::wstring runMark() override { return mark; }
    void setRunMark(const std::wstring& run) override { mark = run; }
    StepsRun stepsRun() override { return steps; }
    void recordStepsRun(const StepsRun& run) override { steps = run; }
    void keepRunLock() override {
        if (++lockChecks == lockLostAt)
            throw vexception(L"the lock is lost", VPLACE(L"", "FakeDatabase"));
    }
    void forgetOtherRuns() override { ++forgotten; }
    void waitForRollbacks() override { ++waits; }
    void putBackTablesSetAside(bool runResumed) override { restores.push_back(runResumed); }
    void giveBackRolledBackIds() override { ++idsGivenBack; }

    std::wstring name = L"MySQL://db.example:3306/panel";
    std::wstring mark;
    StepsRun steps;
    int lockChecks = 0, lockLostAt = 0;
    int forgotten = 0, waits = 0, idsGivenBack = 0;
    std::vector<bool> restores; // whether the walk resumed the interrupted run, each time
};

class StepWalk : public ::testing::Test {
protected:
    void SetUp() override {
        g_ran.clear();
        g_recordAtStep.clear();
        g_recordPath = record();
        g_logErrorAt.clear();
        g_logInfoAt.clear();
        g_throwAt.clear();
    }
    int walk(const std::wstring& from, const std::wstring& to) {
        return runUpgradeSteps(from, to, kTable, wstr(record(), CP_UTF8), database_);
    }
    std::string record() const { return dir_.file("schemalift-progress"); }
    // The record with its run's id as "<run>".
    static std::string withoutRun(std::string text) {
        const size_t at = text.find("run=");
        if (at != std::string::npos && text.size() >= at + 4 + 36)
            text.replace(at + 4, 36, "<run>");
        return text;
    }

    // A walk that ends with an exception out of step 11.0.2, its record left for the next.
    void interruptedWalk(const std::wstring& from, const std::wstring& to) {
        g_throwAt = L"11.0.2";
        EXPECT_THROW(walk(from, to), std::runtime_error);
        g_throwAt.clear();
        g_ran.clear();
    }

    FakeDatabase database_;

    tovix::test::ScopedTempDir dir_;
};

std::vector<std::wstring> versionsBetween(const std::wstring& first, const std::wstring& last) {
    std::vector<std::wstring> out;
    bool inside = false;
    for (const wchar_t* v : kVersions) {
        inside = inside || first == v;
        if (inside)
            out.push_back(v);
        if (last == v)
            break;
    }
    return out;
}

TEST_F(StepWalk, RunsTheStepsAfterFromUpToAndIncludingTo) {
    const struct {
        std::wstring from, to;
        std::vector<std::wstring> ran;
    } cases[] = {
        {L"11.1.18", L"12.0.7", versionsBetween(L"11.5.19", L"12.0.7")},
        {L"11.0.5", L"11.1.0", {L"11.0.8", L"11.0.9", L"11.1.0"}}, // no step of its own
        {L"12.1.5", L"12.1.10", {L"12.1.6", L"12.1.7", L"12.1.8", L"12.1.9"}},
        {L"11", L"11.0.1", {L"11.0.0", L"11.0.1"}}, // the shorter text is the lower
        {L"12.1", L"12.1.0", {L"12.1.0"}},
        {L"10.9", L"13", versionsBetween(L"11.0.0", L"12.1.9")},
        {L"11.1.2", L"11.1.11", {L"11.1.11"}}, // numbers compare as numbers, not text
        {L"12.0.7", L"12.0.7", {}},
        {L"12.0.8", L"11.0.0", {}},
        {L"12.1.9", L"14", {}},
    };
    for (const auto& c : cases) {
        g_ran.clear();
        database_ = FakeDatabase(); // a database that has run no step
        EXPECT_EQ(walk(c.from, c.to), 0);
        EXPECT_EQ(g_ran, c.ran) << std::string(c.from.begin(), c.from.end()) << " -> "
                                << std::string(c.to.begin(), c.to.end());
    }
}

TEST_F(StepWalk, OnlyErrorsMakeTheResultOne) {
    g_logInfoAt = L"11.0.1";
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(walk(L"11.0.0", L"11.0.2"), 0);
    EXPECT_EQ(log.texts(),
              (std::vector<std::wstring>{L"Upgrade step 11.0.1", L"SQL: select 1", L"a warning",
                                         L"a result", L"Upgrade step 11.0.2"}));

    g_ran.clear();
    database_ = FakeDatabase();
    g_logErrorAt = L"11.0.2";
    EXPECT_EQ(walk(L"11.0.0", L"11.0.4"), 1);

    // A new walk starts clean.
    g_logErrorAt.clear();
    EXPECT_EQ(walk(L"11.0.0", L"11.0.4"), 0);
}

TEST_F(StepWalk, AnExceptionOutOfAStepEndsTheWalk) {
    g_throwAt = L"11.0.2";
    EXPECT_THROW(walk(L"11.0.0", L"11.0.4"), std::runtime_error);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.1", L"11.0.2"));
    // The tracker of the broken walk is gone: its errors count nowhere any more.
    g_throwAt.clear();
    g_logErrorAt = L"11.0.9";
    EXPECT_EQ(walk(L"11.0.8", L"11.0.9"), 1);
    g_logErrorAt.clear();
    EXPECT_EQ(walk(L"11.0.8", L"11.0.9"), 0);
}

TEST_F(StepWalk, EachFinishedStepIsRecordedAndTheRecordGoesWithTheRunsEnd) {
    EXPECT_EQ(walk(L"10.9", L"11.0.3"), 0);
    const std::string head = "from-version=10.9\nto-version=11.0.3\n"
                             "database=MySQL://db.example:3306/panel\nrun=<run>\n";
    EXPECT_EQ(withoutRun(g_recordAtStep[L"11.0.0"]), head + "last-finished-step=\n");
    EXPECT_EQ(withoutRun(g_recordAtStep[L"11.0.3"]), head + "last-finished-step=11.0.2\n");
    EXPECT_FALSE(std::filesystem::exists(record()));
    // The database carried the run's mark from before the first step to after the last, and
    // keeps the record of the steps that ran.
    EXPECT_EQ(database_.mark, L"");
    EXPECT_EQ(database_.steps.from, L"10.9");
    EXPECT_EQ(database_.steps.to, L"11.0.3");
    EXPECT_FALSE(database_.steps.at.empty());
    // The server lock is made sure of before each step.
    EXPECT_EQ(database_.lockChecks, 4);
}

// A step that logs an Error goes on to its end, and is the last: no step runs on top of one that
// did not finish its work. One closing Error names it; the record and the mark stay, and the
// same command, once the cause is gone, runs that step again and the rest.
TEST_F(StepWalk, ARunThatFailedStopsAfterItsFailedStepAndIsResumedThere) {
    g_logErrorAt = L"11.0.2";
    {
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(L"10.9", L"11.0.4"), 1);
        ASSERT_GE(log.messages().size(), 2u);
        EXPECT_EQ(log.texts().back(), L"Upgrade step 11.0.2 failed (its cause is in the Errors "
                                      L"above), and no later step has run: once the cause is "
                                      L"gone, run this command again; it resumes the upgrade at "
                                      L"step 11.0.2");
        EXPECT_EQ(log.messages().back().level, LogLevel::Error);
        EXPECT_EQ(log.texts()[log.texts().size() - 2], L"step 11.0.2 failed");
    }
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.0", L"11.0.2"));
    EXPECT_TRUE(std::filesystem::exists(record()));
    EXPECT_FALSE(database_.mark.empty());
    EXPECT_EQ(database_.steps.to, L"11.0.1");

    // The cause has not gone: the same again, and nothing more.
    g_ran.clear();
    EXPECT_EQ(walk(L"10.9", L"11.0.4"), 1);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.2"));
    EXPECT_EQ(database_.steps.to, L"11.0.1");

    g_logErrorAt.clear();
    g_ran.clear();
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
    EXPECT_EQ(log.texts().front(), L"resuming the upgrade from 10.9 to 11.0.4 after step 11.0.1");
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.4"));
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_EQ(database_.mark, L"");
    EXPECT_EQ(database_.steps.to, L"11.0.4");
}

// The lock that keeps other runs away is checked before each step: lost, the run stops before
// its next step and is resumed from there.
TEST_F(StepWalk, ARunThatLostItsServerLockStopsBeforeItsNextStep) {
    database_.lockLostAt = 3;
    EXPECT_THROW(walk(L"10.9", L"11.0.4"), vexception);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.0", L"11.0.1"));
    EXPECT_EQ(database_.steps.to, L"11.0.1");
    EXPECT_TRUE(std::filesystem::exists(record()));
    g_ran.clear();
    EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.4"));
}

// The database knows which steps have run on it: the same command after a finished run runs
// none and changes nothing; a run asked from an older version runs only those after them.
TEST_F(StepWalk, StepsTheDatabaseHasRunNeverRunAgain) {
    EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
    const StepsRun finished = database_.steps;
    const int waits = database_.waits;
    g_ran.clear();
    {
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
        EXPECT_EQ(log.texts(), std::vector<std::wstring>{
                                   L"The database MySQL://db.example:3306/panel was already "
                                   L"upgraded from 10.9 to 11.0.4 on " +
                                   finished.at + L"; nothing to do"});
        EXPECT_EQ(log.messages().front().level, LogLevel::Warning);
    }
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(database_.steps, finished);
    EXPECT_EQ(database_.forgotten, 1);
    EXPECT_EQ(database_.waits, waits + 1);
    EXPECT_EQ(database_.mark, L"");
    EXPECT_FALSE(std::filesystem::exists(record()));
    // Up to a version with no step of its own after the last one: nothing either.
    EXPECT_EQ(walk(L"10.9", L"11.0.5"), 0);
    EXPECT_TRUE(g_ran.empty());

    const struct {
        std::wstring from, to;
        std::vector<std::wstring> ran;
        std::wstring recordedFrom;
        bool said; // a Warning says that the steps start after the recorded ones
    } cases[] = {
        // From an older version: the steps after the last one run, recorded as one upgrade.
        {L"10.9", L"11.1.0", versionsBetween(L"11.0.8", L"11.1.0"), L"10.9", true},
        {L"11.0.0", L"11.1.11", {L"11.1.11"}, L"10.9", true},
        // From a later version than the database records: as asked.
        {L"11.1.13", L"11.1.17", {L"11.1.14", L"11.1.17"}, L"11.1.13", false},
    };
    for (const auto& c : cases) {
        g_ran.clear();
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(c.from, c.to), 0);
        EXPECT_EQ(g_ran, c.ran);
        EXPECT_EQ(database_.steps.from, c.recordedFrom);
        EXPECT_EQ(database_.steps.to, c.to);
        EXPECT_EQ(log.texts().front().find(L"has run the upgrade steps up to ") !=
                      std::wstring::npos,
                  c.said);
    }
}

TEST_F(StepWalk, AMissingFolderOfTheRecordIsMade) {
    const std::string path = dir_.file("root/admin/logs/schemalift-progress");
    EXPECT_EQ(runUpgradeSteps(L"10.9", L"11.0.0", kTable, wstr(path, CP_UTF8), database_), 0);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.0", L"11.0.0"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("root/admin/logs")));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// nobody swaps a folder of its own, which holds root's product root, with its link to a root-only
// folder that holds a run lock file and a progress record of root's, while root takes the run
// lock and walks the steps there again and again: each is refused naming nobody's folder or link
// before a step runs, and nothing root-only is made or changed.
TEST_F(StepWalk, NothingIsWrittenThroughAFolderAnotherUserSwapsOnTheWayToTheLogs) {
    const auto other = tovix::test::otherUser();
    if (!other)
        GTEST_SKIP() << "needs root and the user nobody";
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const std::string theirs = dir_.file("nobodys");
    fs::create_directories(theirs + "/root/admin/logs");
    ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
    const std::string rootOnly = dir_.file("root-only");
    fs::create_directories(rootOnly + "/admin/logs");
    fs::permissions(rootOnly, fs::perms::owner_all);
    const std::string rootOnlyLogs = rootOnly + "/admin/logs";
    for (const char* name : {"schemalift-run.lock", "schemalift-progress"}) {
        std::ofstream(rootOnlyLogs + "/" + name) << "secret";
        ::chmod((rootOnlyLogs + "/" + name).c_str(), 0600);
    }
    ASSERT_EQ(::symlink(rootOnly.c_str(), (theirs + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((theirs + "/link").c_str(), other->uid, other->gid), 0);
    const tovix::test::ScopedRegistry registry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
        "\"PRODUCT_ROOT_D\"=\"" +
        theirs + "/root\"\n");
    const std::wstring record = wstr(theirs + "/root/admin/logs/schemalift-progress", CP_UTF8);

    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (!tovix::test::becomeNobody())
            ::_exit(1);
        for (;;)
            ::renameat2(AT_FDCWD, (theirs + "/root").c_str(), AT_FDCWD, (theirs + "/link").c_str(),
                        RENAME_EXCHANGE);
    }
    const struct {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"the run lock", [] { const RunLock lock(L"exporting"); }},
        {"the progress record",
         [&] { runUpgradeSteps(L"10.9", L"11.0.4", kTable, record, database_); }},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 40; ++run) {
            try {
                c.run();
                ADD_FAILURE() << c.what << ": no refusal";
            } catch (const vexception& e) {
                EXPECT_NE(e.message().find(L"of the user nobody"), std::wstring::npos)
                    << c.what << ": " << cstr(e.message(), CP_UTF8);
            }
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(g_ran.empty());
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(rootOnlyLogs))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"schemalift-progress", "schemalift-run.lock"}));
    for (const char* name : {"schemalift-run.lock", "schemalift-progress"}) {
        EXPECT_EQ(fileText(rootOnlyLogs + "/" + name), "secret") << name;
        struct stat status {};
        ASSERT_EQ(::stat((rootOnlyLogs + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(StepWalk, AnInterruptedRunResumesAfterItsLastFinishedStep) {
    g_throwAt = L"11.0.2";
    EXPECT_THROW(walk(L"10.9", L"11.0.4"), std::runtime_error);
    struct stat info {};
    ASSERT_EQ(::stat(record().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    g_throwAt.clear();
    g_ran.clear();
    {
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
        EXPECT_EQ(log.texts().front(),
                  L"resuming the upgrade from 10.9 to 11.0.4 after step 11.0.1");
        EXPECT_EQ(log.messages().front().level, LogLevel::Warning);
    }
    // The step that was cut short runs again from its start; the finished ones do not.
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.4"));
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// The database's marks decide, not the versions the record names: a run of other versions on
// the database of the interrupted run finishes that run's half-done step and goes on to its
// own to-version.
TEST_F(StepWalk, ARunOfOtherVersionsResumesTheInterruptedRunOnItsDatabase) {
    interruptedWalk(L"10.9", L"11.0.4");
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(walk(L"11.0.0", L"11.0.8"), 0);
    EXPECT_EQ(log.texts().front(), L"resuming the upgrade from 11.0.0 to 11.0.8 after step 11.0.1");
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.8"));
    EXPECT_EQ(database_.forgotten, 1);
    EXPECT_EQ(database_.steps.from, L"10.9");
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// The record is resumed only while the database carries the interrupted run's mark, however
// the database is reached: a database restored from its backup is upgraded by every step, and
// nothing the interrupted run left outside the database is used; one that carries the mark of
// another run is refused, and nothing changes.
TEST_F(StepWalk, ARunResumesOnlyWhereTheRecordAndTheDatabaseAgree) {
    const std::wstring otherRun = L"0b5e4a9c-0000-4000-8000-000000000000";
    enum Outcome { resumed, restarted, refused };
    const struct {
        const char* name;
        std::function<void(FakeDatabase&)> change;
        Outcome outcome;
        const wchar_t* message;
    } cases[] = {
        {"the same database", [](FakeDatabase&) {}, resumed,
         L"resuming the upgrade from 10.9 to 11.0.4 after step 11.0.1"},
        {"the same database reached by another host name",
         [](FakeDatabase& db) { db.name = L"MySQL://127.0.0.1:3307/panel"; }, resumed,
         L"resuming the upgrade from 10.9 to 11.0.4 after step 11.0.1 (recorded on "
         L"MySQL://db.example:3306/panel, reached now as MySQL://127.0.0.1:3307/panel)"},
        {"restored from its backup",
         [](FakeDatabase& db) {
             db.mark.clear();
             db.steps = {};
         },
         restarted,
         L"An upgrade from 10.9 to 11.0.4 was interrupted after step 11.0.1, but the database "
         L"does not carry the mark of the interrupted upgrade: it was restored or is another "
         L"database; every step from 10.9 runs"},
        {"marked by another run", [&](FakeDatabase& db) { db.mark = otherRun; }, refused,
         L"The database MySQL://db.example:3306/panel carries the mark of an interrupted upgrade "
         L"run (0b5e4a9c-0000-4000-8000-000000000000), and the record of this product root "
         L"names another one (run "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database_ = FakeDatabase();
        interruptedWalk(L"10.9", L"11.0.4");
        EXPECT_FALSE(database_.mark.empty());
        EXPECT_EQ(database_.forgotten, 1);
        c.change(database_);
        const StepsRun stepsBefore = database_.steps;
        const std::string recordBefore = fileText(record());
        tovix::test::CapturingLogHandler log;
        if (c.outcome == refused) {
            try {
                walk(L"10.9", L"11.0.4");
                ADD_FAILURE() << "no refusal";
            } catch (const vexception& e) {
                EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << cstr(e.message(), CP_UTF8);
            }
            EXPECT_TRUE(g_ran.empty());
            EXPECT_EQ(database_.mark, otherRun);
            EXPECT_EQ(database_.steps, stepsBefore);
            EXPECT_EQ(database_.forgotten, 1);
            // Refused before any table set aside is put back.
            EXPECT_EQ(database_.restores, std::vector<bool>{false});
            EXPECT_EQ(fileText(record()), recordBefore);
            continue;
        }
        EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
        EXPECT_EQ(log.texts().front(), c.message);
        EXPECT_EQ(log.messages().front().level, LogLevel::Warning);
        EXPECT_EQ(g_ran, versionsBetween(c.outcome == resumed ? L"11.0.2" : L"11.0.0", L"11.0.4"));
        // What another run left goes; a resumed run keeps what it left itself.
        EXPECT_EQ(database_.forgotten, c.outcome == resumed ? 1 : 2);
        // Tables aside are put back before every run; a new table beside one is replaced only
        // by the run that built it, resumed.
        EXPECT_EQ(database_.restores, (std::vector<bool>{false, c.outcome == resumed}));
        // Only the database the interrupted run was on has ids to give back.
        EXPECT_EQ(database_.idsGivenBack, c.outcome == resumed ? 1 : 0);
        EXPECT_EQ(database_.waits, 2);
        EXPECT_EQ(database_.mark, L"");
        EXPECT_FALSE(std::filesystem::exists(record()));
    }
    // A database that carries a run's mark with no record here at all is refused as well.
    database_ = FakeDatabase();
    database_.mark = otherRun;
    g_ran.clear();
    EXPECT_THROW(walk(L"10.9", L"11.0.4"), vexception);
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(database_.forgotten, 0);
}

// Only the database decides where a run starts. Restored from a backup taken during the run
// (it carries the run's mark, but records fewer steps than the record), it runs again the steps
// it has not run, and what the run left outside the database since (rows files of later steps)
// goes.
TEST_F(StepWalk, ADatabaseRestoredDuringTheRunResumesAfterTheStepItRecords) {
    const struct {
        const char* name;
        StepsRun restored;
        std::vector<std::wstring> ran;
        const wchar_t* warning;
    } cases[] = {
        {"taken after a step",
         {L"10.9", L"11.0.1", L"2026-12-13 10:00:00"},
         versionsBetween(L"11.0.2", L"11.0.8"),
         L"The database MySQL://db.example:3306/panel records the upgrade steps up to 11.0.1, but "
         L"this upgrade had run the steps up to 11.0.3: it was restored from a backup taken "
         L"during the upgrade. The steps after 11.0.1 run again, and what the upgrade left "
         L"outside the database since is removed"},
        {"taken before the first step finished",
         {},
         versionsBetween(L"11.0.0", L"11.0.8"),
         L"The database MySQL://db.example:3306/panel records no upgrade step as run, but this "
         L"upgrade had run the steps up to 11.0.3: it was restored from a backup taken during "
         L"the upgrade. The steps after 10.9 run again, and what the upgrade left outside the "
         L"database since is removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database_ = FakeDatabase();
        g_throwAt = L"11.0.4";
        EXPECT_THROW(walk(L"10.9", L"11.0.8"), std::runtime_error);
        g_throwAt.clear();
        ASSERT_EQ(database_.steps.to, L"11.0.3");
        database_.steps = c.restored;
        g_ran.clear();
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(L"10.9", L"11.0.8"), 0);
        EXPECT_EQ(g_ran, c.ran);
        EXPECT_TRUE(log.contains(c.warning)) << cstr(log.texts().front(), CP_UTF8);
        EXPECT_EQ(database_.forgotten, 2);
        EXPECT_EQ(database_.steps.to, L"11.0.8");
        EXPECT_EQ(database_.steps.from, L"10.9");
        EXPECT_FALSE(std::filesystem::exists(record()));
    }
}

// A record of the steps run is believed only when this program could have written it; one of a
// later version of the program is refused as such, never taken for "nothing to do". Refused,
// nothing changes: no step, no record, no mark, nothing removed, no table put back.
TEST_F(StepWalk, ARecordOfTheStepsRunThatThisProgramDidNotWriteIsRefused) {
    const std::wstring notWritten = L"which this program did not write";
    const std::wstring later = L"it was upgraded by a later version of schemalift";
    const struct {
        StepsRun steps;
        std::wstring message; // empty: believed
    } cases[] = {
        {{L"10.9", L"99.0", L"x"}, later},
        {{L"", L"12.1.10", L"x"}, later},
        {{L"10.9", L"11.5.22.5", L"x"}, notWritten}, // between two steps
        {{L"10.9", L"11.0.5", L"x"}, notWritten},    // a version without a step
        {{L"10.9", L"11.0", L"x"}, notWritten},
        {{L"11.0.4", L"11.0.2", L"x"}, notWritten}, // from after to
        {{L"11.0.2", L"11.0.2", L"x"}, notWritten},
        {{L"10.9", L"11.0.2", L"x"}, L""},
        {{L"", L"12.1.9", L"x"}, L""},
        {{L"11.0.1", L"11.0.2", L"x"}, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(cstr(c.steps.to + L" from " + c.steps.from, CP_UTF8));
        database_ = FakeDatabase();
        database_.steps = c.steps;
        g_ran.clear();
        if (c.message.empty()) {
            EXPECT_EQ(walk(L"10.9", L"12.1.9"), 0);
            continue;
        }
        try {
            walk(L"10.9", L"12.1.9");
            ADD_FAILURE() << "no refusal";
        } catch (const vexception& e) {
            EXPECT_NE(e.message().find(c.message), std::wstring::npos)
                << cstr(e.message(), CP_UTF8);
            EXPECT_NE(e.message().find(L"nothing was changed"), std::wstring::npos);
        }
        EXPECT_TRUE(g_ran.empty());
        EXPECT_EQ(database_.steps, c.steps);
        EXPECT_EQ(database_.mark, L"");
        EXPECT_EQ(database_.forgotten, 0);
        EXPECT_TRUE(database_.restores.empty());
        EXPECT_FALSE(std::filesystem::exists(record()));
    }
}

// An empty from-version (every step up to the to-version) is recorded and resumed as any
// other.
TEST_F(StepWalk, AnEmptyFromVersionResumesLikeAnyOther) {
    interruptedWalk(L"", L"11.0.4");
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(walk(L"", L"11.0.4"), 0);
    EXPECT_EQ(log.texts().front(),
              L"resuming the upgrade from the first version to 11.0.4 after step 11.0.1");
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.2", L"11.0.4"));
}

// A run of no step with no interrupted run to finish needs no database.
TEST_F(StepWalk, AWalkOfNoStepTouchesNeitherTheRecordNorTheDatabase) {
    EXPECT_EQ(walk(L"12.0.7", L"12.0.7"), 0);
    EXPECT_EQ(database_.waits + database_.forgotten + database_.idsGivenBack, 0);
    EXPECT_TRUE(database_.restores.empty());
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(StepWalk, NoStepRunsWhenTheRecordCannotBeReadOrWritten) {
    const struct {
        const char* content; // null: the record's folder is missing
        const char* message;
    } cases[] = {
        {"from-version=10.9\nto-version=11.0.4\nlast-finished-step=11.0.1; DROP\n",
         "is not one this program wrote"},
        {"garbage", "is not one this program wrote"},
        {nullptr, "cannot be read (Not a directory)"}, // its folder is a file
    };
    std::ofstream(dir_.file("file")) << "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        g_ran.clear();
        std::string path = record();
        if (c.content != nullptr)
            std::ofstream(path) << c.content;
        else
            path = dir_.file("file/schemalift-progress");
        try {
            runUpgradeSteps(L"10.9", L"11.0.4", kTable, wstr(path, CP_UTF8), database_);
            ADD_FAILURE() << "no refusal";
        } catch (const vexception& e) {
            EXPECT_NE(e.message().find(wstr(c.message, CP_UTF8)), std::wstring::npos)
                << cstr(e.message(), CP_UTF8);
        }
        EXPECT_TRUE(g_ran.empty());
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    // A record that cannot be written stops the walk before its first step as well.
    std::filesystem::create_directory(record() + ".new");
    g_ran.clear();
    EXPECT_THROW(walk(L"10.9", L"11.0.4"), vexception);
    EXPECT_TRUE(g_ran.empty());
}

// The product's table is the list of versions above, which the walk tests rely on too.
TEST(StepTable, HoldsEveryVersionOfTheProductInOrderEachWithItsOwnStep) {
    std::vector<std::wstring> table;
    std::set<UpgradeStepFunction> functions;
    for (const UpgradeStep& step : upgradeSteps()) {
        table.push_back(step.version);
        EXPECT_NE(step.function, nullptr) << step.version;
        EXPECT_TRUE(functions.insert(step.function).second) << step.version << " repeats a step";
    }
    EXPECT_EQ(table, std::vector<std::wstring>(kVersions.begin(), kVersions.end()));
}

TEST(VersionText, AcceptsOnlyDottedNumbers) {
    for (const wchar_t* good : {L"11", L"12.1.0", L"10.9", L"0.0.0.1"})
        EXPECT_TRUE(isVersionText(good)) << good;
    for (const wchar_t* bad :
         {L"", L"x", L".", L"11.", L".11", L"11..0", L"12.1a", L"12 .1", L"-1", L"12.1.0\n"})
        EXPECT_FALSE(isVersionText(bad)) << bad;
}

} // namespace
