// The walk of a step table between two versions, with recording steps in place of the product's.
#include "schemalift/step_table.h"

#include "runtime/log_manager.h"
#include "runtime/text.h"
#include "sysint/versions.h"
#include "tests/harness/capturing_log.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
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

// The database in memory: its identity, the run's mark, and what the walk asked of it.
struct FakeDatabase : UpgradeDatabase {
    std::wstring identity() override { return name; }
    std::wstring runMark() override { return mark; }
    void setRunMark(const std::wstring& run) override { mark = run; }
    void forgetOtherRuns() override { ++forgotten; }
    void waitForRollbacks() override { ++waits; }
    void putBackTablesSetAside() override { ++restores; }
    void giveBackRolledBackIds() override { ++idsGivenBack; }

    std::wstring name = L"MySQL://db.example:3306/panel";
    std::wstring mark;
    int forgotten = 0, waits = 0, restores = 0, idsGivenBack = 0;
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
        EXPECT_EQ(walk(c.from, c.to), 0);
        EXPECT_EQ(g_ran, c.ran) << std::string(c.from.begin(), c.from.end()) << " -> "
                                << std::string(c.to.begin(), c.to.end());
    }
}

TEST_F(StepWalk, OnlyErrorsMakeTheResultOneAndTheWalkGoesOn) {
    g_logInfoAt = L"11.0.1";
    tovix::test::CapturingLogHandler log;
    EXPECT_EQ(walk(L"11.0.0", L"11.0.2"), 0);
    EXPECT_EQ(log.texts(),
              (std::vector<std::wstring>{L"Upgrade step 11.0.1", L"SQL: select 1", L"a warning",
                                         L"a result", L"Upgrade step 11.0.2"}));

    g_ran.clear();
    g_logErrorAt = L"11.0.2";
    EXPECT_EQ(walk(L"11.0.0", L"11.0.4"), 1);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.1", L"11.0.4"));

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
    // The database carried the run's mark from before the first step to after the last.
    EXPECT_EQ(database_.mark, L"");
    // A step that logs an Error has run all the same: the record goes.
    g_logErrorAt = L"11.0.1";
    EXPECT_EQ(walk(L"10.9", L"11.0.3"), 1);
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(StepWalk, AMissingFolderOfTheRecordIsMade) {
    const std::string path = dir_.file("root/admin/logs/schemalift-progress");
    EXPECT_EQ(runUpgradeSteps(L"10.9", L"11.0.0", kTable, wstr(path, CP_UTF8), database_), 0);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.0", L"11.0.0"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.file("root/admin/logs")));
    EXPECT_FALSE(std::filesystem::exists(path));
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

    // The run after a finished one runs every step again, as the steps' own second run.
    g_ran.clear();
    EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
    EXPECT_EQ(g_ran, versionsBetween(L"11.0.0", L"11.0.4"));
}

TEST_F(StepWalk, ARunOfOtherVersionsSaysItDoesNotResumeAndRunsItsOwnSteps) {
    g_throwAt = L"11.0.2";
    EXPECT_THROW(walk(L"10.9", L"11.0.4"), std::runtime_error);
    g_throwAt.clear();
    for (const auto& [from, to] : {std::pair{L"11.0.0", L"11.0.4"}, {L"10.9", L"11.0.3"}}) {
        g_ran.clear();
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(from, to), 0);
        EXPECT_EQ(g_ran.front(), from == std::wstring(L"10.9") ? L"11.0.0" : L"11.0.1");
        EXPECT_EQ(log.texts().front(),
                  std::wstring(L"An upgrade from 10.9 to 11.0.4 was interrupted after step "
                               L"11.0.1; this upgrade from ") +
                      from + L" to " + to + L" does not resume it and runs each of its own steps");
        // This run's own record took the place of the interrupted one's, and went with its end.
        EXPECT_FALSE(std::filesystem::exists(record()));
        g_throwAt = L"11.0.2";
        EXPECT_THROW(walk(L"10.9", L"11.0.4"), std::runtime_error);
        g_throwAt.clear();
    }
}

// The record is resumed only on the database it names, and only while that database carries
// the interrupted run's mark: a database restored from its backup, or another one, is upgraded
// by every step, and nothing the interrupted run left outside the database is used.
TEST_F(StepWalk, ARunResumesOnlyWhereTheRecordAndTheDatabaseAgree) {
    const struct {
        const char* name;
        std::function<void(FakeDatabase&)> change;
        const wchar_t* warning; // empty: resumed
    } cases[] = {
        {"the same database", [](FakeDatabase&) {}, L""},
        {"restored from its backup", [](FakeDatabase& db) { db.mark.clear(); },
         L"An upgrade from 10.9 to 11.0.4 was interrupted after step 11.0.1, but the database "
         L"does not carry the mark of the interrupted upgrade: it was restored or is another "
         L"database; every step from 10.9 runs"},
        {"marked by another run",
         [](FakeDatabase& db) { db.mark = L"0b5e4a9c-0000-4000-8000-000000000000"; },
         L"An upgrade from 10.9 to 11.0.4 was interrupted after step 11.0.1, but the database "
         L"does not carry the mark of the interrupted upgrade: it was restored or is another "
         L"database; every step from 10.9 runs"},
        {"another database", [](FakeDatabase& db) { db.name = L"MySQL://other:3307/panel"; },
         L"An upgrade from 10.9 to 11.0.4 was interrupted after step 11.0.1 on the database "
         L"MySQL://db.example:3306/panel; this upgrade runs on MySQL://other:3307/panel and does "
         L"not resume it: every step from 10.9 runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        database_ = FakeDatabase();
        interruptedWalk(L"10.9", L"11.0.4");
        EXPECT_FALSE(database_.mark.empty());
        EXPECT_EQ(database_.forgotten, 1);
        c.change(database_);
        tovix::test::CapturingLogHandler log;
        EXPECT_EQ(walk(L"10.9", L"11.0.4"), 0);
        const bool resumed = std::wstring(c.warning).empty();
        EXPECT_EQ(log.texts().front(),
                  resumed ? L"resuming the upgrade from 10.9 to 11.0.4 after step 11.0.1"
                          : c.warning);
        EXPECT_EQ(log.messages().front().level, LogLevel::Warning);
        EXPECT_EQ(g_ran, versionsBetween(resumed ? L"11.0.2" : L"11.0.0", L"11.0.4"));
        // What another run left goes; a resumed run keeps what it left itself.
        EXPECT_EQ(database_.forgotten, resumed ? 1 : 2);
        EXPECT_EQ(database_.restores, 1);
        // Only the database the interrupted run was on has ids to give back.
        EXPECT_EQ(database_.idsGivenBack, resumed ? 1 : 0);
        EXPECT_EQ(database_.waits, 2);
        EXPECT_EQ(database_.mark, L"");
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
    EXPECT_EQ(database_.waits + database_.forgotten + database_.restores + database_.idsGivenBack,
              0);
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
