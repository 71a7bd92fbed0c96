// Service control over the platform's service table in a run folder of the test's own. Services
// with a command line are real processes (child_probe); scripted ones change state through the
// transition hook and the fake clock's sleeps, so waits of minutes take no time.
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "sysint/service_control.h"
#include "tests/harness/capturing_log.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>

using namespace tovix::test;

namespace {

// Wide path of the child_probe program; create quotes it so the command line keeps a path with
// spaces as one argument.
const std::wstring kProbe = platform::utf8ToWide(CHILD_PROBE);

// Time moves only when the code under test sleeps. Each sleep is recorded and added to now, then
// onSleep gets the 1-based sleep count so a test can change a status at a chosen poll.
struct FakeClock : service::Clock {
    DWORD now = 0;
    std::vector<DWORD> sleeps;
    std::function<void(size_t sleepNumber)> onSleep;
    DWORD ticks() override { return now; }
    void sleep(DWORD milliseconds) override {
        sleeps.push_back(milliseconds);
        now += milliseconds;
        if (onSleep)
            onSleep(sleeps.size());
    }
};

// An own-process status with no accepted controls; a test sets only the fields that the waits
// read.
SERVICE_STATUS statusOf(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0, DWORD exitCode = 0,
                        DWORD specificCode = 0) {
    return {SERVICE_WIN32_OWN_PROCESS, state, 0, exitCode, specificCode, checkPoint, waitHint};
}

class ServiceControlTest : public ::testing::Test {
protected:
    // Installed for each test so every wait in the code under test uses the fake clock and takes
    // no real time.
    void SetUp() override { service::setClock(&clock); }
    void TearDown() override {
        // The hook is removed first so the cleanup stops below are neither recorded nor rewritten
        // by a test's script.
        platform::services::setTransitionHook(nullptr);
        service::setClock(nullptr);
        // Service processes outlive their starter: stop what is left, dependents first.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE handle = OpenServiceW(manager, it->c_str(), SERVICE_ALL_ACCESS);
            SERVICE_STATUS ignored{};
            ControlService(handle, SERVICE_CONTROL_STOP, &ignored);
            CloseServiceHandle(handle);
            CloseServiceHandle(manager);
        }
    }

    // A service running child_probe (processArguments), or a scripted one without a process.
    void create(const std::wstring& name, const std::wstring& dependencies = L"",
                const wchar_t* processArguments = nullptr) {
        // Commas become nulls and one more null is appended, which gives the
        // double-null-terminated list CreateServiceW expects. For example, "a,b" becomes a, null,
        // b, null, null once c_str's terminator is counted, and an empty string gives two nulls.
        std::wstring list = dependencies;
        for (wchar_t& c : list)
            if (c == L',')
                c = L'\0';
        list += L'\0';
        // Without processArguments no binary path is passed, so the service has no process and
        // changes state only through the hook and setStatus.
        const std::wstring commandLine =
            processArguments != nullptr ? L"\"" + kProbe + L"\" " + processArguments : L"";
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE handle =
            CreateServiceW(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           processArguments != nullptr ? commandLine.c_str() : nullptr, nullptr,
                           nullptr, list.c_str(), nullptr, nullptr);
        // ASSERT in a void helper returns only from the helper, so the test goes on but is marked
        // failed.
        ASSERT_NE(handle, nullptr) << GetLastError();
        CloseServiceHandle(handle);
        CloseServiceHandle(manager);
        created_.push_back(name);
    }

    // Reads the state through service::queryStatusService, the function under test, not from the
    // table directly.
    DWORD state(const std::wstring& name) {
        SERVICE_STATUS status{};
        service::queryStatusService(status, name);
        return status.dwCurrentState;
    }

    void setStatus(const std::wstring& name, const SERVICE_STATUS& status) {
        ASSERT_TRUE(platform::services::setServiceStatus(name.c_str(), status));
    }

    // Records every start (0) and control the table carries out, and lets a test change the
    // status each one leads to.
    void recordRequests(
        std::function<DWORD(const std::wstring&, DWORD, SERVICE_STATUS&)> script = nullptr) {
        // Each start or control is recorded. The script may then rewrite the resulting status, and
        // its return value becomes that request's result; with no script every request succeeds
        // unchanged.
        platform::services::setTransitionHook(
            [this, script](const std::wstring& name, DWORD request, SERVICE_STATUS& status) {
                requests.emplace_back(name, request);
                return script ? script(name, request, status) : ERROR_SUCCESS;
            });
    }

    ScopedTempDir runDir;
    ScopedEnv runDirEnv{"TOVIX_RUN_DIR", runDir.path()};
    FakeClock clock;
    CapturingLogHandler log;
    std::vector<std::pair<std::wstring, DWORD>> requests;

private:
    std::vector<std::wstring> created_;
};

// Global because the phase callback is a plain function. Each call also checks that the data value
// 77 given to startStopService is passed through.
std::vector<std::pair<int, std::wstring>> g_phases;
void recordPhase(int phase, const std::wstring& name, int data) {
    EXPECT_EQ(data, 77);
    g_phases.emplace_back(phase, name);
}

// Starting cache starts its chain from the bottom up. Stopping db stops its active dependents from
// the top down, reports them in stopped, and leaves report alone because it was never started.
TEST_F(ServiceControlTest, StopWithDependentsThenStartAgain) {
    create(L"db", L"", L"--sleep 60000");
    create(L"web", L"db", L"--sleep 60000");
    create(L"cache", L"web", L"--sleep 60000");
    create(L"report", L"db", L"--sleep 60000"); // stays stopped: not an active dependent
    recordRequests();

    g_phases.clear();
    service::startStopService(L"cache", true, nullptr, nullptr, recordPhase, 77, nullptr);
    using Request = std::pair<std::wstring, DWORD>;
    EXPECT_EQ(requests, (std::vector<Request>{{L"db", 0}, {L"web", 0}, {L"cache", 0}}));
    // The callback fires only for the service named in the call: 0 then 1 for this start, and 0
    // then 2 for the stop below.
    EXPECT_EQ(g_phases, (std::vector<std::pair<int, std::wstring>>{{0, L"cache"}, {1, L"cache"}}));
    for (const wchar_t* name : {L"db", L"web", L"cache"})
        EXPECT_EQ(state(name), SERVICE_RUNNING) << platform::wideToUtf8(name);

    requests.clear();
    g_phases.clear();
    std::vector<std::wstring> stopped;
    service::startStopService(L"db", false, nullptr, nullptr, recordPhase, 77, &stopped);
    // stopped lists web before cache even though cache was stopped first, so restarting in list
    // order starts each service after what it depends on.
    EXPECT_EQ(stopped, (std::vector<std::wstring>{L"web", L"cache"}));
    EXPECT_EQ(requests, (std::vector<Request>{{L"cache", SERVICE_CONTROL_STOP},
                                              {L"web", SERVICE_CONTROL_STOP},
                                              {L"db", SERVICE_CONTROL_STOP}}));
    EXPECT_EQ(g_phases, (std::vector<std::pair<int, std::wstring>>{{0, L"db"}, {2, L"db"}}));
    for (const wchar_t* name : {L"db", L"web", L"cache", L"report"})
        EXPECT_EQ(state(name), SERVICE_STOPPED) << platform::wideToUtf8(name);

    // The restart brings back the service and what was stopped with it.
    service::startStopService(L"db", true);
    for (const std::wstring& name : stopped)
        service::startStopService(name, true);
    for (const wchar_t* name : {L"db", L"web", L"cache"})
        EXPECT_EQ(state(name), SERVICE_RUNNING) << platform::wideToUtf8(name);
}

TEST_F(ServiceControlTest, ServiceProcessThatDiesIsStoppedWithAnAbortedCode) {
    // It lives five seconds (the probe sleeps milliseconds): long enough for the start to see it
    // running on a loaded machine.
    create(L"short", L"", L"--sleep 5000");
    try {
        service::startStopService(L"short", true);
    } catch (const vexception& e) {
        FAIL() << platform::wideToUtf8(e.toString());
    }
    SERVICE_STATUS status{};
    // The probe's process exits in real time, so this loop uses real sleeps and polls for up to
    // 3000 × 10 ms = 30 s.
    for (int attempt = 0; attempt < 3000 && status.dwCurrentState != SERVICE_STOPPED; ++attempt) {
        service::queryStatusService(status, L"short");
        ::usleep(10000);
    }
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // A process that exits on its own while running leaves the service stopped with
    // ERROR_PROCESS_ABORTED.
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
}

TEST_F(ServiceControlTest, DependenciesStartFirstAndGroupsAreSkipped) {
    create(L"db");
    create(L"app", L"+NetworkGroup,db");
    std::vector<std::wstring> dependencies;
    // The group entry is listed with its plus sign, but the start below sends no request for it.
    service::serviceDependencies(dependencies, L"app");
    EXPECT_EQ(dependencies, (std::vector<std::wstring>{L"+NetworkGroup", L"db"}));

    recordRequests();
    service::startStopService(L"app", true);
    using Request = std::pair<std::wstring, DWORD>;
    EXPECT_EQ(requests, (std::vector<Request>{{L"db", 0}, {L"app", 0}}));
}

TEST_F(ServiceControlTest, AlreadyInTheAskedStateDoesNothing) {
    create(L"idle");
    create(L"busy");
    setStatus(L"busy", statusOf(SERVICE_RUNNING));
    recordRequests();
    g_phases.clear();
    // Stopping a stopped service or starting a running one sends no request and fires no phase
    // callback.
    service::startStopService(L"idle", false, nullptr, nullptr, recordPhase, 77, nullptr);
    service::startStopService(L"busy", true, nullptr, nullptr, recordPhase, 77, nullptr);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(g_phases.empty());
}

TEST_F(ServiceControlTest, MissingService) {
    // controlService reports a missing service as 0, while startStopService throws from its first
    // status query whether starting or stopping.
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, L"ghost"), 0u);
    for (bool start : {true, false}) {
        try {
            service::startStopService(L"ghost", start);
            ADD_FAILURE() << "no exception";
        } catch (const VServiceDoesNotExistException& e) {
            EXPECT_NE(e.message().find(L"OpenService 'ghost'"), std::wstring::npos);
            EXPECT_EQ(e.places().at(0).function, "service::queryStatusService");
        }
    }
}

// The wait while a start is pending: polled every wait hint / 10 (1 to 10 s), given up when
// the check point stops advancing for the wait hint + 5 minutes, at most 10 minutes.
TEST_F(ServiceControlTest, PendingWaitRule) {
    struct Case {
        const char* what;
        DWORD waitHint;
        bool advance;        // the check point grows on every poll
        size_t runningAfter; // polls until RUNNING (0: never)
        DWORD result;
        DWORD interval;
        size_t polls;
    } cases[] = {
        {"no hint, ready after 3 polls", 0, false, 3, 0, 1000, 3},
        {"small hint polls every second", 2000, false, 2, 0, 1000, 2},
        {"hint 200 s, never ready", 200000, false, 0, ERROR_TIMEOUT, 10000, 51},
        {"no hint, never ready", 0, false, 0, ERROR_TIMEOUT, 1000, 301},
        {"huge hint, ten minutes at most", 5000000, false, 0, ERROR_TIMEOUT, 10000, 61},
        {"progress keeps the wait going", 0, true, 320, 0, 1000, 320},
    };
    // Traces of the rule. Hint 2000 gives 200 ms, raised to 1 s. Hint 200000 gives 20 s, capped at
    // 10 s, and the 200 s + 300 s limit is passed at the 51st poll. No hint gives 1 s polls and a
    // 300 s limit, passed at the 301st. The huge hint is capped at 600 s, passed at the 61st 10 s
    // poll. A growing check point restarts the limit, so poll 320 still finds RUNNING.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created and deleted in every case so each case starts from a fresh stopped service with
        // the same name.
        create(L"slow");
        recordRequests([&](const std::wstring&, DWORD request, SERVICE_STATUS& status) {
            if (request == 0)
                status = statusOf(SERVICE_START_PENDING, 0, c.waitHint);
            return ERROR_SUCCESS;
        });
        clock.sleeps.clear();
        clock.onSleep = [&](size_t number) {
            if (c.runningAfter != 0 && number == c.runningAfter)
                setStatus(L"slow", statusOf(SERVICE_RUNNING));
            else if (c.advance)
                setStatus(L"slow",
                          statusOf(SERVICE_START_PENDING, static_cast<DWORD>(number), c.waitHint));
        };
        EXPECT_EQ(service::startService(L"slow"), c.result);
        EXPECT_EQ(clock.sleeps.size(), c.polls);
        EXPECT_EQ(clock.sleeps.front(), c.interval);
        clock.onSleep = nullptr;
        setStatus(L"slow", statusOf(SERVICE_STOPPED));
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE handle = OpenServiceW(manager, L"slow", SERVICE_ALL_ACCESS);
        DeleteService(handle);
        CloseServiceHandle(handle);
        CloseServiceHandle(manager);
    }
}

// A start that ends STOPPED returns the specific code when the exit code calls for one and it is
// nonzero, and any other nonzero exit code as it is. Otherwise it returns SERVICE_STOPPED, as in
// the second and fourth rows.
TEST_F(ServiceControlTest, FailedStartReportsItsCode) {
    struct Case {
        DWORD exitCode;
        DWORD specificCode;
        DWORD result;
    } cases[] = {
        {ERROR_SERVICE_SPECIFIC_ERROR, 42, 42},
        {ERROR_SERVICE_SPECIFIC_ERROR, 0, SERVICE_STOPPED}, // no code is still a failure
        {ERROR_ACCESS_DENIED, 0, ERROR_ACCESS_DENIED},
        {0, 0, SERVICE_STOPPED}, // stopped cleanly during its start
    };
    create(L"flaky");
    for (const Case& c : cases) {
        recordRequests([](const std::wstring&, DWORD request, SERVICE_STATUS& status) {
            if (request == 0)
                status = statusOf(SERVICE_START_PENDING, 0, 0);
            return ERROR_SUCCESS;
        });
        // The first poll's sleep turns the pending start into STOPPED with this case's codes.
        clock.onSleep = [&](size_t) {
            setStatus(L"flaky", statusOf(SERVICE_STOPPED, 0, 0, c.exitCode, c.specificCode));
        };
        log.clear();
        EXPECT_EQ(service::startService(L"flaky"), c.result);
        // The failure is logged with the specific code even when that code is 0.
        EXPECT_TRUE(log.has(L"StartService 'flaky' failed"));
        EXPECT_TRUE(log.has(L"  Service Specific Exit Code: " +
                            std::to_wstring(static_cast<int>(c.specificCode))));
        // startStopService makes the start again and throws the same code, with its own function
        // as the first place.
        try {
            service::startStopService(L"flaky", true);
            ADD_FAILURE() << "no exception";
        } catch (const vosexception& e) {
            EXPECT_EQ(e.code(), c.result);
            EXPECT_NE(e.message().find(L"Start service flaky"), std::wstring::npos);
            EXPECT_EQ(e.places().at(0).function, "service::startStopService");
        }
    }
}

// A paused service counts as not active. startService continues it to RUNNING, and
// startStopService stops it straight from PAUSED.
TEST_F(ServiceControlTest, PausedServiceIsContinuedByAStartAndStoppedByAStop) {
    create(L"worker", L"", L"--sleep 60000");
    service::startStopService(L"worker", true);
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_PAUSE, L"worker"), 0u);
    EXPECT_EQ(state(L"worker"), SERVICE_PAUSED);
    EXPECT_FALSE(service::isActive(L"worker"));

    EXPECT_EQ(service::startService(L"worker"), 0u);
    EXPECT_EQ(state(L"worker"), SERVICE_RUNNING);

    EXPECT_EQ(service::controlService(SERVICE_CONTROL_PAUSE, L"worker"), 0u);
    service::startStopService(L"worker", false);
    EXPECT_EQ(state(L"worker"), SERVICE_STOPPED);
}

// A refused stop is passed back as its code, and startStopService throws while the service keeps
// running.
TEST_F(ServiceControlTest, RefusedStopIsSuccessOnlyWhenTheServiceStops) {
    create(L"stubborn");
    setStatus(L"stubborn", statusOf(SERVICE_RUNNING));
    recordRequests([](const std::wstring&, DWORD request, SERVICE_STATUS&) {
        return request == SERVICE_CONTROL_STOP ? ERROR_INVALID_SERVICE_CONTROL : ERROR_SUCCESS;
    });
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, L"stubborn"),
              ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_THROW(service::startStopService(L"stubborn", false), vosexception);
    EXPECT_EQ(state(L"stubborn"), SERVICE_RUNNING);

    // Refused while already stopping: the stop is waited for.
    setStatus(L"stubborn", statusOf(SERVICE_STOP_PENDING, 1, 0));
    // The refusal arrives while the service is STOP_PENDING, so controlService waits. STOPPED
    // appears at the second sleep, hence two sleeps and a result of 0.
    clock.onSleep = [&](size_t number) {
        if (number == 2)
            setStatus(L"stubborn", statusOf(SERVICE_STOPPED));
    };
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, L"stubborn"), 0u);
    EXPECT_EQ(clock.sleeps.size(), 2u);
}

TEST_F(ServiceControlTest, StopThatNeverEndsTimesOut) {
    create(L"hung");
    setStatus(L"hung", statusOf(SERVICE_RUNNING));
    recordRequests([](const std::wstring&, DWORD request, SERVICE_STATUS& status) {
        if (request == SERVICE_CONTROL_STOP)
            status = statusOf(SERVICE_STOP_PENDING, 1, 0);
        return ERROR_SUCCESS;
    });
    // The stop stays pending with no hint and no progress, so the wait gives up after 301
    // one-second polls, which is 301000 ms of fake time.
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_STOP, L"hung"), ERROR_TIMEOUT);
    EXPECT_EQ(clock.now, 301000u);
    EXPECT_TRUE(log.has(L"controlService fail"));
    EXPECT_TRUE(log.has(L"  Current State: 3"));
    try {
        service::startStopService(L"hung", false);
        ADD_FAILURE() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_TIMEOUT);
        EXPECT_NE(e.message().find(L"Stop service hung"), std::wstring::npos);
    }
}

// The pause is accepted but the state stays RUNNING, so the wait polls 60 times one second apart
// and returns ERROR_TIMEOUT; this is far shorter than the pending waits above.
TEST_F(ServiceControlTest, StateThatDoesNotChangeIsPolledSixtyTimes) {
    create(L"deaf");
    setStatus(L"deaf", statusOf(SERVICE_RUNNING));
    recordRequests([](const std::wstring&, DWORD, SERVICE_STATUS& status) {
        status = statusOf(SERVICE_RUNNING); // accepts the pause and ignores it
        return ERROR_SUCCESS;
    });
    EXPECT_EQ(service::controlService(SERVICE_CONTROL_PAUSE, L"deaf"), ERROR_TIMEOUT);
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>(60, 1000));
}

TEST_F(ServiceControlTest, DisabledServiceFailsToStartWithPlaces) {
    create(L"off");
    service::SetStartupMode(L"off", SERVICE_DISABLED);
    try {
        service::startService(L"off");
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_SERVICE_DISABLED);
        EXPECT_NE(e.message().find(L"StartService 'off'"), std::wstring::npos);
        // Two places: the first is added by startService itself, and the second is the text naming
        // the call and its argument.
        ASSERT_EQ(e.places().size(), 2u);
        EXPECT_EQ(e.places()[0].function, "service::startService");
        EXPECT_EQ(e.places()[1].text, L"startService(off)");
    }
    EXPECT_TRUE(log.has(L"  Current State: 1"));
    try {
        // An unknown start type is rejected with a message naming the service, the field and the
        // value.
        service::SetStartupMode(L"off", 9);
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_NE(e.message().find(L"ChangeServiceConfig(off).dwStartType = 9"),
                  std::wstring::npos);
    }
}

TEST_F(ServiceControlTest, ListsLongerThanTheFirstBufferAreRead) {
    std::wstring many;
    std::vector<std::wstring> names;
    // Twelve long names give dependency and dependent lists of several hundred characters each.
    for (int i = 0; i < 12; ++i) {
        names.push_back(L"dependency-with-a-rather-long-name-" + std::to_wstring(i));
        create(names.back());
        many += (many.empty() ? L"" : L",") + names.back();
    }
    create(L"top", many);
    std::vector<std::wstring> dependencies;
    service::serviceDependencies(dependencies, L"top");
    EXPECT_EQ(dependencies, names);

    for (const std::wstring& name : names)
        create(L"user-of-" + name, name);
    for (int i = 0; i < 12; ++i)
        create(L"second-user-" + std::to_wstring(i), names[0]);
    std::vector<std::wstring> dependents{L"kept"};
    // dependentServices appends to what the vector already holds, so kept stays first.
    service::dependentServices(dependents, names[0], SERVICE_STATE_ALL);
    EXPECT_EQ(dependents.size(), 15u); // "kept", "top", its own user and twelve more
    EXPECT_EQ(dependents[0], L"kept");
}

// The table's lock is its writer's private file: a user who may read the table cannot open it,
// and a query takes no lock, so a writer holding it holds up no query either.
TEST_F(ServiceControlTest, AUserWhoMayOnlyReadTheTableCannotHoldServiceControlUp) {
    create(L"db");
    // The lock file exists once create has written the table. lstat is used so a symbolic link is
    // not followed and the file's own mode is checked.
    const std::string lock = runDir.file("services.lock");
    struct stat status {};
    ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());

    const int writer = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    // The test now holds the writer's lock, so the state query on the next line would block if
    // queries took that lock.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(state(L"db"), static_cast<DWORD>(SERVICE_STOPPED));
    if (tovix::test::otherUser()) {
        // The run folder is readable by everyone, as the system's run folder is.
        std::filesystem::permissions(runDir.path(), std::filesystem::perms(0755));
        const auto query = tovix::test::runAsOtherUser(SC_TOOL, {"query", "db"});
        EXPECT_EQ(query.exitCode, 0) << query.output;
        EXPECT_NE(query.output.find("STOPPED"), std::string::npos) << query.output;
        // flock -n fails at once instead of waiting, and Permission denied shows the other user
        // cannot even open the lock file.
        const auto held = tovix::test::runAsOtherUser("/usr/bin/flock", {"-n", lock, "true"});
        EXPECT_NE(held.exitCode, 0) << held.output;
        EXPECT_NE(held.output.find("Permission denied"), std::string::npos) << held.output;
        // The stop writes the table, so it is refused to the other user.
        const auto stop = tovix::test::runAsOtherUser(SC_TOOL, {"stop", "db"});
        EXPECT_NE(stop.exitCode, 0) << stop.output;
    }
    ::close(writer);
}

} // namespace
