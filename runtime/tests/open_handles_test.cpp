/*
 * Checks the path comparison used when looking for open files and the scan that lists which other
 * processes hold a file, or anything under a folder, open. A forked child keeps one file open
 * until it is killed, while this process opens a second file itself. That lets the scan show both
 * who it reports and who it leaves out. Native POSIX paths are turned into Windows form before
 * they reach the runtime calls.
 */
#include "platform/path_map.h"
#include "runtime/open_handles.h"
#include "runtime/vfile.h"

#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using RunTime::comparePaths;

TEST(ComparePaths, FoldersAboveFilesCaseAndSeparators) {
    const struct {
        const wchar_t *a, *b;
        int expected;
    } cases[] = {
        {L"C:\\Data\\Logs", L"c:/data/logs/2026/x.log", 2},
        {L"c:/data/logs/2026/x.log", L"C:\\Data\\Logs", 1},
        {L"\\\\?\\C:\\Data\\", L"C:\\Data", 0},
        {L"\\??\\C:\\Data", L"C:\\\\Data", 0},
        {L"C:\\a\\x", L"C:\\a\\yy", 3}, // the shorter component first
        {L"C:\\a\\b", L"C:\\a\\a", 4},
        {L"C:\\a\\B", L"C:\\a\\b", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comparePaths(c.a, c.b), c.expected) << c.a << L" vs " << c.b;
}

// A child process that holds path open until it is killed.
class Holder {
public:
    // The parent blocks on the pipe until the child has tried to open the file, so when the
    // constructor returns the file is already held. The child then pauses for ever and never
    // returns here.
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
            for (;;)
                ::pause();
        }
        char answer = 0;
        (void)!::read(ready[0], &answer, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // SIGKILL ends the paused child, and waitpid reaps it so no zombie is left behind.
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// readlink does not add a terminator, so the returned length bounds the string, and a failed call
// gives an empty path. The forked child runs the same image, so this is the name the scan reports
// for it.
std::wstring selfImage() {
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return platform::nativeToWindowsPath(std::string(path, length > 0 ? length : 0));
}

TEST(OpenFileScan, NamesTheProcessesHoldingAFileOrAFolderBelowIt) {
    tovix::test::ScopedTempDir dir;
    std::ofstream(dir.file("held.log")) << "x";
    std::ofstream(dir.file("other.log")) << "y";
    const Holder holder(dir.file("held.log"));
    // This process holds the other file itself: its own handles are never reported.
    VFile mine(platform::nativeToWindowsPath(dir.file("other.log")), GENERIC_READ, FILE_SHARE_READ,
               OPEN_EXISTING, 0);

    // Each process found is written as its PID followed by its image path in quotes.
    const std::wstring expected =
        L"PID(" + std::to_wstring(holder.pid()) + L") '" + selfImage() + L"'";
    // Scanning the folder finds the child's file below it but not this process's own handle on the
    // other file.
    const auto byFolder =
        RunTime::getProccessesByOpenedFiles(platform::nativeToWindowsPath(dir.path()));
    EXPECT_EQ(byFolder, std::set<std::wstring>{expected});
    const auto byFile = RunTime::getProccessesByOpenedFiles(
        std::set<std::wstring>{platform::nativeToWindowsPath(dir.file("held.log"))});
    EXPECT_EQ(byFile, std::set<std::wstring>{expected});
    // Only this process holds other.log, so the scan finds nobody.
    EXPECT_TRUE(
        RunTime::getProccessesByOpenedFiles(platform::nativeToWindowsPath(dir.file("other.log")))
            .empty());

    EXPECT_EQ(RunTime::GetFilePathByHandle(mine.handle),
              L"\\\\?\\" + platform::nativeToWindowsPath(dir.file("other.log")));
}

} // namespace
