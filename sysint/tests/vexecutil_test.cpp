// Starting a real child (child_probe) and talking to it through its pipes.
#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/path_map.h"
#include "platform/process_object.h"
#include "platform/process_spawn.h"
#include "platform/security.h"
#include "platform/security_store.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "sysint/vexecutil.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using tovix::test::ScopedTempDir;

namespace {

// This is the native path of child_probe in wide form. Most tests start it directly, without any
// product root.
const std::wstring kProbe = platform::utf8ToWide(CHILD_PROBE);

// A started probe with output and error captured together.
struct Probe {
    // The child starts in the constructor, so a Probe is always a running child. Its error output
    // is merged into its captured output, and a stdin pipe exists only with withInput.
    explicit Probe(const std::wstring& arguments, bool withInput = false) {
        child.application = kProbe;
        child.arguments = arguments;
        child.captureStdout = true;
        child.stderrToStdout = true;
        child.stdinPipe = withInput;
        child.start();
    }
    vexecutil child;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child ended by a signal reports 128 plus the signal number, for example 137 for SIGKILL.
TEST(Vexecutil, ExitCodesOfChildrenThatEndOrAreKilled) {
    struct Case {
        const wchar_t* arguments;
        DWORD code;
    } cases[] = {
        {L"--exit 0", 0},
        {L"--exit 3", 3},
        {L"--exit 255", 255},
        {L"--signal 9", 128 + SIGKILL},
        {L"--signal 15", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        Probe probe(c.arguments);
        EXPECT_TRUE(probe.child.waitForExit(INFINITE)) << platform::wideToUtf8(c.arguments);
        EXPECT_EQ(probe.child.exitCode(), c.code) << platform::wideToUtf8(c.arguments);
    }
}

// After a 20 ms timeout the child is still sleeping, so exitCode gives STILL_ACTIVE. dwProcessId
// is the pid passed to kill.
TEST(Vexecutil, RunningChildReportsStillActiveAndTimesOut) {
    Probe probe(L"--sleep 5000");
    EXPECT_FALSE(probe.child.waitForExit(20));
    EXPECT_EQ(probe.child.exitCode(), STILL_ACTIVE);
    ::kill(static_cast<pid_t>(probe.child.processInformation.dwProcessId), SIGKILL);
    EXPECT_TRUE(probe.child.waitForExit(INFINITE));
    EXPECT_EQ(probe.child.exitCode(), 128u + SIGKILL);
}

// "Z" for a child that ended and was not reaped, "" once it is gone.
std::string processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return "";
    // The state letter follows the last ")", because the command name inside the parentheses may
    // itself contain one. An unreadable stat file means the process is gone.
    return line.substr(line.rfind(')') + 2, 1);
}

// Destroying the Probe while its child sleeps leaves a child nobody has waited for. It stays "Z"
// until the next start reaps it. The loop waits at most 500 × 10 ms = 5 s.
TEST(Vexecutil, ChildReleasedBeforeItEndedIsReapedByALaterStart) {
    pid_t pid = 0;
    {
        Probe probe(L"--sleep 20");
        pid = static_cast<pid_t>(probe.child.processInformation.dwProcessId);
    }
    for (int i = 0; i < 500 && processState(pid) != "Z"; ++i)
        ::usleep(10000);
    ASSERT_EQ(processState(pid), "Z");
    Probe next(L"--exit 0");
    EXPECT_TRUE(next.child.waitForExit(INFINITE));
    EXPECT_EQ(processState(pid), "");
}

TEST(Vexecutil, OutputAndErrorArriveOnOnePipe) {
    Probe probe(L"--out one --err two --out three");
    // One shared pipe keeps the writes in the order the child made them.
    EXPECT_EQ(probe.child.stdoutReader->readAll(), "onetwothree");
    EXPECT_TRUE(probe.child.waitForExit(INFINITE));
}

TEST(Vexecutil, SeparateErrorPipe) {
    vexecutil child;
    child.application = kProbe;
    child.arguments = L"--out to-out --err to-err";
    child.captureStdout = true;
    child.captureStderr = true;
    child.start();
    EXPECT_EQ(child.stdoutReader->readAll(), "to-out");
    EXPECT_EQ(child.stderrReader->readAll(), "to-err");
}

TEST(Vexecutil, ArgumentsAreSplitByTheWindowsRulesWithoutAShell) {
    Probe probe(LR"(--args "two words" a\"b "c:\dir\\" $HOME;echo 'x' *)");
    EXPECT_EQ(probe.child.communicate(nullptr), "two words\na\"b\nc:\\dir\\\n$HOME;echo\n'x'\n*\n");
}

TEST(Vexecutil, ApplicationPathWithBlanksIsQuoted) {
    ScopedTempDir dir;
    const std::string copy = dir.file("my tools/probe");
    std::filesystem::create_directories(dir.file("my tools"));
    std::filesystem::copy_file(CHILD_PROBE, copy);
    vexecutil child;
    child.application = platform::utf8ToWide(copy);
    child.arguments = L"--out ok";
    child.captureStdout = true;
    // The application path is quoted because it contains a blank. The arguments are appended as
    // they are.
    EXPECT_EQ(child.commandLine(), L"\"" + child.application + L"\" --out ok");
    child.start();
    EXPECT_EQ(child.communicate(nullptr), "ok");
}

TEST(Vexecutil, CommandLineWithoutApplicationIsUsedUnchanged) {
    vexecutil child;
    child.arguments = L"\"" + kProbe + L"\" --out plain";
    child.captureStdout = true;
    // With no application, the arguments are the whole command line, and their first token names
    // the program.
    EXPECT_EQ(child.commandLine(), child.arguments);
    child.start();
    EXPECT_EQ(child.communicate(nullptr), "plain");
}

TEST(Vexecutil, ProgramNamedWithExeIsFoundWithout) {
    vexecutil child;
    child.application = kProbe + L".exe";
    child.arguments = L"--out found";
    child.captureStdout = true;
    child.start();
    EXPECT_EQ(child.communicate(nullptr), "found");
}

TEST(Vexecutil, MegabyteEachWayDoesNotDeadlock) {
    // Output is the megabyte followed by "done" from the error stream. communicate must feed input
    // while draining output, or both pipes would fill and the processes would deadlock.
    const std::string input(1 << 20, 'q');
    Probe probe(L"--echo --err done", true);
    const std::string output = probe.child.communicate(&input);
    EXPECT_EQ(output.size(), input.size() + 4);
    EXPECT_EQ(output.substr(0, input.size()), input);
    EXPECT_TRUE(probe.child.waitForExit(INFINITE));
    EXPECT_EQ(probe.child.exitCode(), 0u);
}

TEST(Vexecutil, InputIsClosedOnceWritten) {
    const std::string input = "12345";
    Probe probe(L"--count-stdin", true);
    // "5" means the child read all five bytes and then saw the end of input, so the pipe was
    // closed after writing.
    EXPECT_EQ(probe.child.communicate(&input), "5");
    EXPECT_TRUE(probe.child.waitForExit(INFINITE));
}

// The child must never read the caller's standard input: here that input is a pipe nobody
// writes, so a child reading it would wait for ever.
TEST(Vexecutil, ChildWithoutInputReadsTheNullDevice) {
    // This pipe becomes the test's stdin, and nothing ever writes to it, so a child that inherited
    // it would block.
    int silent[2];
    ASSERT_EQ(::pipe(silent), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ::dup2(silent[0], STDIN_FILENO);
    // Restore puts back the original stdin and closes all three descriptors when the test leaves,
    // even through a failed ASSERT.
    struct Restore {
        int saved, a, b;
        ~Restore() {
            ::dup2(saved, STDIN_FILENO);
            ::close(saved);
            ::close(a);
            ::close(b);
        }
    } restore{savedInput, silent[0], silent[1]};

    for (bool redirected : {true, false}) {
        vexecutil child;
        child.application = kProbe;
        child.arguments = L"--count-stdin";
        child.captureStdout = redirected;
        child.start();
        // The child is checked both with and without captured output. A child that read the
        // inherited stdin would exceed the 10 s wait.
        EXPECT_TRUE(child.waitForExit(10000)) << "redirected " << redirected;
        if (redirected) {
            EXPECT_EQ(child.communicate(nullptr), "0");
        }
    }
}

TEST(Vexecutil, ChildLeftBehindDoesNotHoldTheCaller) {
    Probe probe(L"--leave-behind 10000 --out parent-done");
    const auto before = std::chrono::steady_clock::now();
    // The probe leaves behind a process that lives 10 s and prints its pid first. The call must
    // still return within 5 s, and stoi reads that leading pid so the process can be killed.
    const std::string output = probe.child.communicate(nullptr);
    const auto spent = std::chrono::steady_clock::now() - before;
    ::kill(std::stoi(output), SIGKILL);
    EXPECT_LT(spent, std::chrono::seconds(5));
    EXPECT_NE(output.find("\nparent-done"), std::string::npos);
}

TEST(Vexecutil, FilesAsInputAndOutput) {
    ScopedTempDir dir;
    { std::ofstream(dir.file("in.txt")) << "from a file"; }
    vexecutil child;
    child.application = kProbe;
    child.arguments = L"--echo --err +err";
    // Input and output are plain files given in Windows form. The error stream goes into the same
    // output file after the echoed input.
    child.stdinFile = platform::nativeToWindowsPath(dir.file("in.txt"));
    child.stdoutFile = platform::nativeToWindowsPath(dir.file("out.txt"));
    child.stderrToStdout = true;
    child.start();
    EXPECT_TRUE(child.waitForExit(INFINITE));
    EXPECT_EQ(readFile(dir.file("out.txt")), "from a file+err");
}

TEST(Vexecutil, CurrentDirectoryIsTheChildsOnly) {
    ScopedTempDir dir;
    const auto callerFolder = std::filesystem::current_path();
    for (const auto& [folder, expected] :
         {std::pair{dir.path(), std::filesystem::canonical(dir.path()).string()},
          std::pair{dir.file("missing"), callerFolder.string()}}) {
        vexecutil child;
        child.application = kProbe;
        child.arguments = L"--cwd";
        child.captureStdout = true;
        child.currentDirectory = platform::utf8ToWide(folder);
        child.start();
        EXPECT_EQ(child.communicate(nullptr), expected);
        EXPECT_EQ(std::filesystem::current_path(), callerFolder);
    }
}

TEST(Vexecutil, EnvironmentBlockReplacesTheCallersEnvironment) {
    // The block is a sequence of NUL-terminated entries closed by one more NUL. HOME is absent
    // from it, so the child sees HOME unset, which shows the block replaces the environment rather
    // than adding to it.
    const wchar_t block[] = L"TOVIX_PROBE=given\0OTHER=1\0";
    vexecutil child;
    child.application = kProbe;
    child.arguments = L"--env TOVIX_PROBE --out , --env HOME";
    child.captureStdout = true;
    child.environment = const_cast<wchar_t*>(block);
    child.start();
    EXPECT_EQ(child.communicate(nullptr), "given,<unset>");
}

TEST(Vexecutil, LaunchFailureRaisesWithTheMaskedCommandLine) {
    vexecutil child;
    child.application = L"/nonexistent/tool";
    child.arguments = L"--user=admin --password=secret";
    child.captureStdout = true;
    try {
        child.start();
        FAIL() << "start succeeded";
    } catch (const vosexception& e) {
        // A missing program raises vosexception with ERROR_PATH_NOT_FOUND. The message holds the
        // command line with the password value masked, and its first place is vexecutil::start.
        EXPECT_EQ(e.code(), ERROR_PATH_NOT_FOUND);
        const std::wstring message = e.message();
        EXPECT_NE(
            message.find(L"CreateProcess '/nonexistent/tool \"--user=admin\" \"--password=*\"'"),
            std::wstring::npos)
            << platform::wideToUtf8(message);
        EXPECT_EQ(message.find(L"secret"), std::wstring::npos);
        EXPECT_EQ(e.places().front().function, "vexecutil::start");
    }
}

TEST(Vexecutil, FileThatIsNotAProgramIsRefused) {
    ScopedTempDir dir;
    { std::ofstream(dir.file("data.exe")) << "not a program"; }
    vexecutil child;
    child.application = platform::utf8ToWide(dir.file("data.exe"));
    // A file with .exe in its name but no program inside is refused with VAccessDeniedException.
    EXPECT_THROW(child.start(), VAccessDeniedException);
}

// The token stand-in decides: a thread impersonating a user of another administrator status
// than the process starts the child for that user, after opening the desktop to its group.
class VexecutilImpersonation : public ::testing::Test {
protected:
    // The token's groups are S-1-1-0 plus the group passed in, and the user is the given SID.
    static platform::security::TokenDescription token(const wchar_t* user, const wchar_t* group) {
        using namespace platform::security;
        TokenDescription description;
        description.user = sidFromString(user);
        description.groups.push_back({sidFromString(L"S-1-1-0")});
        description.groups.push_back({sidFromString(group)});
        return description;
    }
    // Clears the thread token, the security store and the record of as-user launches, so no test
    // sees another test's state.
    void TearDown() override {
        platform::security::revertThreadToken();
        platform::security::resetStore();
        platform::clearAsUserLaunches();
    }
    static std::string runProbe() {
        Probe probe(L"--out ran");
        return probe.child.communicate(nullptr);
    }
};

TEST_F(VexecutilImpersonation, StandardUserUnderAdministratorProcessRunsAsThatUser) {
    using namespace platform::security;
    // The process and thread tokens carry different groups, so the start must go through an
    // as-user launch for the thread's user.
    setProcessToken(token(L"S-1-5-18", L"S-1-5-32-544"));
    setThreadToken(token(L"S-1-5-21-1-2-3-1001", L"S-1-5-32-545"));
    EXPECT_EQ(runProbe(), "ran");
    const auto launches = platform::asUserLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].user, L"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(launches[0].desktop, L"winsta0\\default");
    EXPECT_NE(launches[0].commandLine.find(L"--out ran"), std::wstring::npos);
    // The desktop now has an allow entry for Users.
    HDESK desktop = OpenDesktopW(L"default", 0, FALSE, READ_CONTROL);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(desktop, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    bool usersAllowed = false;
    const auto users = sidFromString(L"S-1-5-32-545");
    // A null DACL has no entries to check.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The entry counts only when it is an allow entry and its SID bytes, starting at SidStart,
        // equal those of S-1-5-32-545.
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            sidBytes(const_cast<DWORD*>(&allowed->SidStart)) == users)
            usersAllowed = true;
    }
    // GetSecurityInfo allocates the descriptor, and LocalFree releases it. The DACL pointer points
    // into the descriptor and is not freed separately.
    LocalFree(descriptor);
    CloseDesktop(desktop);
    EXPECT_TRUE(usersAllowed);
    // The process's window station is the one it had before.
    EXPECT_NE(GetProcessWindowStation(), nullptr);
}

TEST_F(VexecutilImpersonation, SameAdministratorStatusOrNoImpersonationRunsAsTheProcess) {
    using namespace platform::security;
    setProcessToken(token(L"S-1-5-18", L"S-1-5-32-544"));
    EXPECT_EQ(runProbe(), "ran");
    // A thread token with the same group as the process also runs the probe as the process, so
    // neither run records an as-user launch.
    setThreadToken(token(L"S-1-5-21-1-2-3-500", L"S-1-5-32-544"));
    EXPECT_EQ(runProbe(), "ran");
    EXPECT_TRUE(platform::asUserLaunches().empty());
}

TEST_F(VexecutilImpersonation, UnreadableThreadTokenFailsTheStart) {
    using namespace platform::security;
    // Making the next OpenThreadToken call fail with access denied turns the start into an error
    // whose message names the thread token.
    failNext(Call::OpenThreadToken, ERROR_ACCESS_DENIED);
    EXPECT_NE(tovix::test::raisedMessage([] { runProbe(); }).find(L"Unable to open a thread token"),
              std::wstring::npos);
}

} // namespace
