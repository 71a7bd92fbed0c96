#include "platform/named_mutex_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    }
    void TearDown() override {
        NamedMutexFile::setRemovalCheckInterval(std::chrono::seconds(1));
        fs::remove_all(root_);
    }

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    NamedMutexFile* open(const std::string& file, NamedMutexFile::Failure& failure) {
        return NamedMutexFile::open(file, true, failure);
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
            NamedMutexFile* opened = NamedMutexFile::open(file, true, failure);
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

// Whatever a lock file holds before its first use (nothing, the owner's mark of the
// flock-only form, a word of another version nobody uses), it is made a usable mutex; what is
// not a plain file is refused and left alone.
TEST_F(NamedMutexFileTest, ALockFileIsMadeUsableOrRefusedAtFirstUse) {
    const std::string otherVersion = std::string("TVXM") + std::string("\x28\x00\x02\x00", 4) +
                                     std::string(sizeof(NamedMutexWord) - 8, '\x01');
    const std::string target = path("target");
    writeFile(target, "keep");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        int error; // 0: usable
    } cases[] = {
        {"missing", [](const std::string&) {}, 0},
        {"empty", [](const std::string& f) { writeFile(f, ""); }, 0},
        {"owner's mark", [](const std::string& f) { writeFile(f, "4242 4243\n"); }, 0},
        {"zeros", [](const std::string& f) { writeFile(f, std::string(4096, '\0')); }, 0},
        {"another version, unused", [&](const std::string& f) { writeFile(f, otherVersion); }, 0},
        {"folder", [](const std::string& f) { fs::create_directory(f); }, EISDIR},
        {"fifo", [](const std::string& f) { ::mkfifo(f.c_str(), 0666); }, EACCES},
        {"link", [&](const std::string& f) { fs::create_symlink(target, f); }, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        c.prepare(file);
        NamedMutexFile::Failure failure;
        NamedMutexFile* opened = open(file, failure);
        if (c.error != 0) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(failure.error, c.error);
            continue;
        }
        ASSERT_NE(opened, nullptr) << failure.reason;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u) << "every user may take the mutex";
        EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Taken);
        EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Busy);
        opened->word().unlock();
    }
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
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

// Every user may write the file: a word overwritten by someone else is not handed to glibc.
TEST_F(NamedMutexFileTest, AnOverwrittenWordFailsTheTakerInsteadOfMisleadingIt) {
    const std::string file = path("overwritten");
    NamedMutexFile::Failure failure;
    NamedMutexFile* opened = open(file, failure);
    ASSERT_NE(opened, nullptr) << failure.reason;
    writeFile(file, std::string(sizeof(NamedMutexWord), '\xff'));
    errno = 0;
    EXPECT_EQ(opened->word().tryLock(), NamedMutexTake::Failed);
    EXPECT_EQ(errno, ENOTRECOVERABLE);
    EXPECT_EQ(opened->word().lock(), NamedMutexTake::Failed);
}

} // namespace
