#include "platform/named_mutex_file.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

void PrintTo(NamedMutexTake take, std::ostream* out) {
    static const char* const names[] = {"Taken", "Abandoned", "Busy", "Failed"};
    *out << names[static_cast<int>(take)];
}

} // namespace platform

namespace {

namespace fs = std::filesystem;
using platform::NamedMutexAccess;
using platform::NamedMutexFile;
using platform::NamedMutexTake;
using platform::NamedMutexWord;

// Each test sets up lock files of its own: a process keeps a lock file set up until it ends.
class NamedMutexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "named-mutex-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::chmod(root_.c_str(), 01777); // as the shared mutex folder
    }
    void TearDown() override {
        NamedMutexFile::setRemovalCheckInterval(std::chrono::seconds(1));
        fs::remove_all(root_);
    }

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    NamedMutexFile* open(const std::string& file, NamedMutexFile::Failure& failure,
                         NamedMutexAccess access = NamedMutexAccess::Everyone) {
        return NamedMutexFile::open(file, true, access, failure);
    }

private:
    fs::path root_;
};

// A child process that sets up the lock file, takes its word, reports, and then does what
// leave does with the word it holds.
class Holder {
public:
    Holder(const std::string& file, const std::function<void(NamedMutexWord&)>& leave) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            NamedMutexFile::Failure failure;
            NamedMutexFile* opened =
                NamedMutexFile::open(file, true, NamedMutexAccess::Everyone, failure);
            const bool taken =
                opened != nullptr && opened->word().tryLock() == NamedMutexTake::Taken;
            if (::write(ready[1], taken ? "1" : "0", 1) != 1 || !taken)
                ::_exit(1);
            leave(opened->word());
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char result = 0;
        holding_ = ::read(ready[0], &result, 1) == 1 && result == '1';
        ::close(ready[0]);
    }
    ~Holder() { end(); }

    bool holding() const { return holding_; }
    void end() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

void writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Whatever a lock file of this user holds before its first use (nothing, the owner's mark of
// the flock-only form, a word of another version nobody uses, a word whose owner no holder can
// have written), it is made a usable mutex with the mode of the mutex's access.
TEST_F(NamedMutexFileTest, ALockFileIsMadeUsableAtFirstUse) {
    const std::string otherVersion = std::string("TVXM") + std::string("\x28\x00\x02\x00", 4) +
                                     std::string(sizeof(NamedMutexWord) - 8, '\x01');
    // This version's word, held by thread 1 without a start time.
    const std::string spoiled = std::string("TVXM") + std::string("\x40\x00\x02\x00", 4) +
                                std::string("\x01", 1) +
                                std::string(sizeof(NamedMutexWord) - 9, '\0');
    const struct {
        const char* name;
        std::function<void(const std::string&)> prepare;
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"empty", [](const std::string& f) { writeFile(f, ""); }},
        {"owner's mark", [](const std::string& f) { writeFile(f, "4242 4243\n"); }},
        {"zeros", [](const std::string& f) { writeFile(f, std::string(4096, '\0')); }},
        {"another version, unused", [&](const std::string& f) { writeFile(f, otherVersion); }},
        {"spoiled owner, unused", [&](const std::string& f) { writeFile(f, spoiled); }},
    };
    for (const auto& c : cases) {
        for (const auto& [access, mode] : {std::pair{NamedMutexAccess::Everyone, 0666u},
                                           std::pair{NamedMutexAccess::CreatorOnly, 0600u}}) {
            SCOPED_TRACE(std::string(c.name) + (mode == 0666u ? ", everyone" : ", creator only"));
            const std::string file = path(c.name + std::to_string(mode));
            c.prepare(file);
            NamedMutexFile::Failure failure;
            NamedMutexFile* opened = open(file, failure, access);
            ASSERT_NE(opened, nullptr) << failure.reason;
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
            EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Busy);
            opened->word().unlock();
        }
    }
}

// What another user put at a mutex's name is never followed or used. A root program moves it
// aside and makes its own file; a program of another user is refused, with what lies there and
// whose it is in the reason, unless root made it a mutex open to every user.
TEST_F(NamedMutexFileTest, WhatAnotherUserPutAtTheNameIsNeverUsed) {
    if (!tovix::test::canActAsOtherUser())
        GTEST_SKIP() << "needs root to act as two users";
    const std::string target = path("target");
    writeFile(target, "keep");
    const struct {
        const char* name;
        NamedMutexAccess access;
        std::function<void(const std::string&)> plant;
        const char* kind; // as the refusal names it; null: root's file is used
    } cases[] = {
        {"link", NamedMutexAccess::Everyone,
         [&](const std::string& f) { fs::create_symlink(target, f); }, "a symbolic link"},
        {"fifo", NamedMutexAccess::Everyone,
         [](const std::string& f) { ::mkfifo(f.c_str(), 0666); }, "a FIFO"},
        {"folder", NamedMutexAccess::Everyone,
         [](const std::string& f) { fs::create_directory(f); }, "a folder"},
        {"second name", NamedMutexAccess::Everyone,
         [&](const std::string& f) { fs::create_hard_link(target, f); }, "a file"},
        {"file not open to all", NamedMutexAccess::Everyone,
         [](const std::string& f) {
             writeFile(f, "");
             ::chmod(f.c_str(), 0644);
         },
         "a file"},
        {"file of the creator only", NamedMutexAccess::CreatorOnly,
         [](const std::string& f) {
             writeFile(f, "");
             ::chmod(f.c_str(), 0600);
         },
         "a file"},
        {"file open to all", NamedMutexAccess::CreatorOnly,
         [](const std::string& f) {
             writeFile(f, "");
             ::chmod(f.c_str(), 0666);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted by nobody, met by root.
        const std::string planted = path(std::string("by nobody, ") + c.name);
        c.plant(planted);
        ASSERT_EQ(::lchown(planted.c_str(), tovix::test::kNobodyUid, tovix::test::kNobodyGid), 0);
        NamedMutexFile::Failure failure;
        NamedMutexFile* opened = open(planted, failure, c.access);
        ASSERT_NE(opened, nullptr) << failure.reason;
        struct stat st {};
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1);
        EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
        opened->word().unlock();
        int moved = 0;
        for (const auto& entry : fs::directory_iterator(path("")))
            moved += entry.path().string().rfind(planted + "~moved-", 0) == 0;
        EXPECT_EQ(moved, 1) << "moved aside, not removed";
        if (c.access == NamedMutexAccess::Everyone)
            ::chown(target.c_str(), 0, 0); // the hard link case handed it to nobody

        // Planted by root, met by nobody.
        const std::string rootOwned = path(std::string("by root, ") + c.name);
        c.plant(rootOwned);
        const std::string reason = tovix::test::runAsNobody([&] {
            NamedMutexFile::Failure refused;
            if (NamedMutexFile::open(rootOwned, true, c.access, refused) != nullptr)
                return std::string("opened");
            return std::to_string(refused.error) + " " + refused.reason;
        });
        if (c.kind == nullptr) {
            EXPECT_EQ(reason, "opened") << "root's mutex open to every user";
            continue;
        }
        EXPECT_EQ(reason.rfind(std::to_string(EACCES) + " ", 0), 0u) << reason;
        EXPECT_NE(reason.find(std::string(c.kind) + " of user root (uid 0)"), std::string::npos)
            << reason;
    }
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(fs::hard_link_count(target), 3u) << "the planted second names are still there";
}

// Each root run that meets a squatter at a mutex's name moves it aside; what earlier runs
// moved aside for that name is removed then, so one moved file at most stays per name, however
// often another user squats. Other names, and names the move never makes, are left alone.
TEST_F(NamedMutexFileTest, SquattersMovedAsideDoNotPileUp) {
    if (!tovix::test::canActAsOtherUser())
        GTEST_SKIP() << "needs root to act as two users";
    const std::string file = path("squatted");
    const std::vector<std::string> untouched = {
        path("squatted~moved-notes"), path("squatted~moved-0123456789ABCDEF"),
        path("other~moved-0123456789abcdef"), path("squatted~moved-0123456789abcdef0")};
    for (const std::string& name : untouched)
        writeFile(name, "");
    const auto rootRun = [&] {
        return tovix::test::runInChild(
            [&] {
                NamedMutexFile::Failure failure;
                return open(file, failure) != nullptr ? "opened" : failure.reason;
            },
            false);
    };
    ASSERT_EQ(rootRun(), "opened");
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The lock file is open to every user: nobody gives it a second name.
        const std::string link = path("second name " + std::to_string(run));
        ASSERT_EQ(tovix::test::runAsNobody([&] {
                      return ::link(file.c_str(), link.c_str()) == 0 ? "linked" : "not linked";
                  }),
                  "linked");
        ASSERT_EQ(rootRun(), "opened");
        std::vector<std::string> moved;
        for (const auto& entry : fs::directory_iterator(path("")))
            if (entry.path().filename().string().rfind("squatted~moved-", 0) == 0)
                moved.push_back(entry.path().string());
        EXPECT_EQ(moved.size(), 1u + 3u) << "the last one moved, and the three never made";
        EXPECT_EQ(fs::hard_link_count(file), 1u);
    }
    for (const std::string& name : untouched)
        EXPECT_TRUE(fs::exists(name)) << name;
}

// Another kind of program holds the file's flock: one of the flock form that holds the mutex
// (exclusive), or one of another version that has the file mapped (shared, as every user
// does). The file is left to it, and the reason says what to do.
TEST_F(NamedMutexFileTest, ALockFileHeldByAnotherKindOfProgramIsLeftToIt) {
    const std::string otherVersion = std::string("TVXM") + std::string("\x28\x00\x02\x00", 4) +
                                     std::string(sizeof(NamedMutexWord) - 8, '\0');
    const struct {
        const char* name;
        std::string contents;
        int flock;
        int error;
        const char* reason;
    } cases[] = {
        {"flock form", "4242 4243\n", LOCK_EX, EWOULDBLOCK, "with flock alone holds it"},
        {"another version", otherVersion, LOCK_SH, EPROTO, "another version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        writeFile(file, c.contents);
        const int other = ::open(file.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(other, c.flock), 0);
        NamedMutexFile::Failure failure;
        EXPECT_EQ(open(file, failure), nullptr);
        EXPECT_EQ(failure.error, c.error);
        EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
        ::close(other);
        EXPECT_NE(open(file, failure), nullptr) << "made anew once the other program is gone";
    }
}

// Another process that sets the file up holds its shared flock while the file is not yet sound; on
// a loaded machine it may be stopped there for a while. The others wait for it rather than refuse.
TEST_F(NamedMutexFileTest, ASetUpOfAnotherProcessStoppedHalfwayIsWaitedFor) {
    const std::string file = path("set up elsewhere");
    writeFile(file, "");
    const int other = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    std::thread goesOn([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(other);
    });
    NamedMutexFile::Failure failure;
    NamedMutexFile* opened = open(file, failure);
    goesOn.join();
    ASSERT_NE(opened, nullptr) << failure.reason;
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
    opened->word().unlock();
}

// Many processes set up one file at the same moment, as a machine's workers do at their first
// lock, whatever the file holds: none yet, the 64 zero bytes of a maker killed after sizing it,
// the word of another version that nobody uses any more. One of them makes the file anew and the
// others use it; none is refused because the others kept the file busy. Refused with EWOULDBLOCK,
// a contender tries again, as the lock engine does.
TEST_F(NamedMutexFileTest, ProcessesSettingUpOneFileAtOnceAreNotRefused) {
    constexpr int kContenders = 64;
    constexpr int kTrials = 3;
    const std::string otherVersion = std::string("TVXM") + std::string("\x28\x00\x02\x00", 4) +
                                     std::string(sizeof(NamedMutexWord) - 8, '\0');
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"none yet", ""},
        {"sized by a maker killed then", std::string(sizeof(NamedMutexWord), '\0')},
        {"another version's, unused", otherVersion},
    };
    for (const auto& c : cases)
        for (int trial = 1; trial <= kTrials; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            const std::string file = path(c.name + std::to_string(trial));
            writeFile(file, c.contents);
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            std::vector<pid_t> contenders;
            for (int i = 0; i < kContenders; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(go[1]);
                    char byte;
                    (void)!::read(go[0], &byte, 1); // all start when the pipe closes
                    NamedMutexFile::Failure failure;
                    NamedMutexFile* opened = nullptr;
                    do {
                        failure = {};
                        opened =
                            NamedMutexFile::open(file, true, NamedMutexAccess::Everyone, failure);
                    } while (opened == nullptr && failure.error == EWOULDBLOCK);
                    ::_exit(opened != nullptr ? 0 : 1);
                }
                ASSERT_GT(pid, 0);
                contenders.push_back(pid);
            }
            ::close(go[0]);
            ::close(go[1]);
            int refused = 0;
            for (const pid_t pid : contenders) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                refused += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            ASSERT_EQ(refused, 0) << "of " << kContenders << " processes";
            NamedMutexFile::Failure failure;
            NamedMutexFile* opened = open(file, failure);
            ASSERT_NE(opened, nullptr) << failure.reason;
            EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
            opened->word().unlock();
        }
}

// The flock-only form of the mutex cuts the file short when it takes it; while a process has
// the file mapped, such a program must not get it.
TEST_F(NamedMutexFileTest, AMappedLockFileKeepsOutProgramsThatOnlyFlockIt) {
    const std::string file = path("mapped");
    NamedMutexFile::Failure failure;
    ASSERT_NE(open(file, failure), nullptr) << failure.reason;
    const int other = ::open(file.c_str(), O_RDONLY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
}

// How the holder in another process left the mutex decides what its next taker is told.
TEST_F(NamedMutexFileTest, TheNextTakerLearnsHowTheHolderLeft) {
    struct Case {
        const char* name;
        std::function<void(NamedMutexWord&)> leave;
        NamedMutexTake next;
    } cases[] = {
        {"killed while holding", [](NamedMutexWord&) { ::raise(SIGKILL); },
         NamedMutexTake::Abandoned},
        {"closed while holding", [](NamedMutexWord& w) { w.unlockAbandoned(); },
         NamedMutexTake::Abandoned},
        {"gave it back", [](NamedMutexWord& w) { w.unlock(); }, NamedMutexTake::Taken},
        {"still holds it", [](NamedMutexWord&) {}, NamedMutexTake::Busy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        NamedMutexFile::Failure failure;
        NamedMutexFile* opened = open(file, failure);
        ASSERT_NE(opened, nullptr) << failure.reason;
        Holder holder(file, c.leave);
        ASSERT_TRUE(holder.holding());
        NamedMutexTake next = opened->word().tryLock();
        for (int i = 0; i < 2000 && next == NamedMutexTake::Busy && c.next != NamedMutexTake::Busy;
             ++i) {
            ::usleep(1000); // the holder leaves after it reported
            next = opened->word().tryLock();
        }
        EXPECT_EQ(next, c.next);
        holder.end();
        if (next == NamedMutexTake::Busy)
            next = opened->word().tryLock(); // the kill gave it back
        opened->word().unlock();
        EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken) << "told only once";
        opened->word().unlock();
    }
}

// A lock file removed while set up here: a newcomer makes and takes a new one of that name,
// and this process takes that one too.
TEST_F(NamedMutexFileTest, ALockFileRemovedAfterItsSetUpIsReplacedByTheNewOne) {
    NamedMutexFile::setRemovalCheckInterval(std::chrono::milliseconds(0));
    const std::string file = path("removed");
    NamedMutexFile::Failure failure;
    NamedMutexFile* opened = open(file, failure);
    ASSERT_NE(opened, nullptr) << failure.reason;
    ASSERT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
    opened->word().unlock();
    ASSERT_EQ(::unlink(file.c_str()), 0);

    // Another spelling of the path: the forked child sets the file up as a newcomer does, not
    // through the set-up it inherited.
    Holder newcomer(path("./removed"), [](NamedMutexWord&) {});
    ASSERT_TRUE(newcomer.holding());
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Busy);
    newcomer.end();
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Abandoned);
    opened->word().unlock();
}

// A thread that ends holding the word leaves it to the next taker of its own process too.
TEST_F(NamedMutexFileTest, AThreadThatEndsHoldingTheWordLeavesItAbandoned) {
    NamedMutexFile::Failure failure;
    NamedMutexFile* opened = open(path("thread"), failure);
    ASSERT_NE(opened, nullptr) << failure.reason;
    NamedMutexTake held = NamedMutexTake::Failed;
    std::thread([&] { held = opened->word().tryLock(); }).join();
    ASSERT_EQ(held, NamedMutexTake::Taken);
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Abandoned);
    opened->word().unlock();
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
    opened->word().unlock();
}

// The owner field as another process may forge it: a thread id and a start time.
std::uint64_t forgedOwner(pid_t thread, std::uint64_t start) {
    return static_cast<std::uint64_t>(thread) | start << 32;
}

// What lock() gives in a child process ("Failed", ...), or "waits" when it has not returned
// within a second.
std::string lockWithinASecond(NamedMutexWord& word) {
    const pid_t taker = ::fork();
    if (taker == 0)
        ::_exit(static_cast<int>(word.lock()));
    int status = 0;
    for (int waited = 0; waited < 100; ++waited) {
        if (::waitpid(taker, &status, WNOHANG) == taker) {
            if (!WIFEXITED(status))
                return "ended by signal " + std::to_string(WTERMSIG(status));
            std::ostringstream said;
            platform::PrintTo(static_cast<NamedMutexTake>(WEXITSTATUS(status)), &said);
            return said.str();
        }
        ::usleep(10000);
    }
    ::kill(taker, SIGKILL);
    ::waitpid(taker, nullptr, 0);
    return "waits";
}

// The start time of this process's main thread in clock ticks, as /proc shows it.
std::uint64_t ownStartTime() {
    std::ifstream stat("/proc/self/stat");
    std::string text(std::istreambuf_iterator<char>(stat), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return std::stoull(field);
}

// Every user may write the file of a mutex open to everyone: whatever is written into the word
// (garbage, a forged owner) or done to the file (cut short) makes its takers fail, wait or take
// it as abandoned, and nothing is written outside the word. An owner no holder can have written
// fails its takers at once: waiting on it (thread 1, no start time) would last for ever.
TEST_F(NamedMutexFileTest, WhatAnotherProcessDoesToTheWordCostsThatMutexAlone) {
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::uint64_t start = ownStartTime();
    const auto forge = [](std::uint64_t owner) {
        return [owner](const std::string& f) {
            const int fd = ::open(f.c_str(), O_WRONLY);
            EXPECT_EQ(::pwrite(fd, &owner, sizeof owner, 8), 8);
            ::close(fd);
        };
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
        NamedMutexTake next;
    } cases[] = {
        {"garbage", [](const std::string& f) { writeFile(f, std::string(64, '\xff')); },
         NamedMutexTake::Failed},
        {"cut short", [](const std::string& f) { ::truncate(f.c_str(), 0); },
         NamedMutexTake::Failed},
        {"owner that ended", forge(forgedOwner(ended, start)), NamedMutexTake::Abandoned},
        {"owner whose id was reused", forge(forgedOwner(::getpid(), start + 1)),
         NamedMutexTake::Abandoned},
        {"owner with a bit no holder sets", forge(forgedOwner(::getpid(), start) | 1u << 31),
         NamedMutexTake::Failed},
        {"owner without a start time", forge(forgedOwner(1, 0)), NamedMutexTake::Failed},
        {"owner without a thread", forge(forgedOwner(0, start) | 1u << 30), NamedMutexTake::Failed},
        {"owner with a thread id no kernel gives", forge(forgedOwner(1 << 22, start)),
         NamedMutexTake::Failed},
        {"owner that runs", forge(forgedOwner(::getpid(), start)), NamedMutexTake::Busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        NamedMutexFile::Failure failure;
        NamedMutexFile* opened = open(file, failure);
        ASSERT_NE(opened, nullptr) << failure.reason;
        c.spoil(file);
        errno = 0;
        EXPECT_EQ(opened->word().tryLock(), c.next);
        if (c.next == NamedMutexTake::Failed) {
            EXPECT_EQ(errno, ENOTRECOVERABLE);
            EXPECT_EQ(lockWithinASecond(opened->word()), "Failed") << "fails, never waits";
        } else if (c.next == NamedMutexTake::Abandoned) {
            opened->word().unlock();
            EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
            opened->word().unlock();
        }
    }
}

} // namespace
