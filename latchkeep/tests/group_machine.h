#pragma once
// A machine whose lock folder one group shares, as on a panel: root and nobody (made a member of
// the engine's group when asked) use the engine's shared objects. The tests need root.

#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/shared_segment.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The group that shares the engine in these tests; nobody is made a member when asked.
inline constexpr gid_t kEngineGroup = 54321;

using tovix::test::kNobodyGid;
using tovix::test::kNobodyUid;

inline bool becomeNobody(bool member) {
    const gid_t groups[] = {kEngineGroup};
    return ::setgroups(member ? 1 : 0, groups) == 0 &&
           ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
           ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0;
}

// Maps the segment and counts itself in the counter it holds: "count=N", or "error: <text>".
inline std::string mapAndCount(const std::string& name, std::unique_ptr<SharedSegment>& shared) {
    try {
        shared = std::make_unique<SharedSegment>(name, 1 << 20);
        auto* counter = shared->segment().find_or_construct<std::atomic<long>>("Counter")(0);
        return "count=" + std::to_string(++*counter);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// A process that runs `work`, says the line it gives, and lives on until this goes out of scope:
// then what `work` put in `kept` goes, and the process ends.
class LingeringProcess {
public:
    using Work = std::function<std::string(std::shared_ptr<void>& kept)>;
    explicit LingeringProcess(const Work& work) {
        int said[2], end[2];
        if (::pipe(said) != 0 || ::pipe(end) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::close(end[1]);
            std::shared_ptr<void> kept;
            const std::string line = work(kept) + "\n";
            if (::write(said[1], line.data(), line.size()) < 0)
                ::_exit(1);
            char ignored;
            (void)!::read(end[0], &ignored, 1);
            kept.reset();
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(end[0]);
        said_ = said[0];
        end_ = end[1];
    }
    ~LingeringProcess() {
        ::close(end_);
        ::close(said_);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string said() {
        std::string line;
        char c;
        while (::read(said_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int said_ = -1;
    int end_ = -1;
};

// A process of nobody (in the engine's group or not) that maps the segment, counts itself, says
// what it got, and keeps its mapping until the object goes.
class NobodysMapping : public LingeringProcess {
public:
    NobodysMapping(const std::string& name, bool member)
        : LingeringProcess([&name, member](std::shared_ptr<void>& kept) {
              auto shared = std::make_shared<std::unique_ptr<SharedSegment>>();
              kept = shared;
              return becomeNobody(member) ? mapAndCount(name, *shared) : "cannot become nobody";
          }) {}
};

struct Status {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

inline Status statusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

class GroupMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tovix::test::canActAsOtherUser())
            GTEST_SKIP() << "needs root";
        const EngineEnvironment& environment = EngineEnvironment::instance();
        // The group's users reach the lock folder and take the named mutex, as on a panel.
        ::chmod(environment.root().c_str(), 0755);
        ::chmod((environment.root() + "/run/mutex/LatchKeepTestMutex").c_str(), 0666);
        folder = environment.root() + "/shared-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(folder.c_str(), 0);
        ::chown(folder.c_str(), 0, kEngineGroup);
        ::chmod(folder.c_str(), 02770);
        ConfigStore::set("shm.flock_dir", folder);
        useFreshSegment();
        previousUmask = ::umask(077); // what the engine makes must not depend on it
    }
    void TearDown() override {
        ::umask(previousUmask);
        ::chmod(EngineEnvironment::instance().root().c_str(), 0700);
        EngineEnvironment::applyToConfig();
    }

    void useFreshSegment() {
        name = EngineEnvironment::instance().freshSegmentName();
        object = segmentFile(name);
        users = folder + "/" + segmentObjectName(name) + ".users";
    }

    // Puts a segment at the object's name as another program could: with that owner, group, mode
    // and size, beginning with `bytes`.
    void plant(const Status& status, off_t size, const std::string& bytes) {
        const int fd =
            ::shm_open(("/" + segmentObjectName(name)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, size));
        const std::size_t written = std::min(bytes.size(), static_cast<std::size_t>(size));
        ASSERT_EQ(static_cast<ssize_t>(written), ::pwrite(fd, bytes.data(), written, 0));
        ASSERT_EQ(0, ::fchown(fd, status.owner, status.group));
        ASSERT_EQ(0, ::fchmod(fd, status.mode));
        ::close(fd);
    }
    // The same with only the state word that says whether it is built.
    void plant(const Status& status, off_t size, std::uint32_t state) {
        plant(status, size, std::string(reinterpret_cast<const char*>(&state), sizeof state));
    }

    std::string folder;
    std::string name;
    std::string object;
    std::string users;
    mode_t previousUmask = 0;
};

// A process of root, or of nobody in the engine's group, that runs `work` and says what it gives.
class Forked {
public:
    Forked(bool nobody, const std::function<std::string()>& work) {
        int said[2];
        if (::pipe(said) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            const std::string line =
                !nobody || becomeNobody(true) ? work() : "cannot become nobody";
            (void)!::write(said[1], line.data(), line.size());
            ::_exit(0);
        }
        ::close(said[1]);
        said_ = said[0];
    }
    ~Forked() { said(); }
    // What it said, once it ended; how it ended in `status`.
    std::string said(int* status = nullptr) {
        if (pid_ > 0) {
            char buffer[512];
            for (ssize_t got; (got = ::read(said_, buffer, sizeof buffer)) > 0;)
                said_text_.append(buffer, static_cast<std::size_t>(got));
            ::close(said_);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        if (status != nullptr)
            *status = status_;
        return said_text_;
    }

private:
    pid_t pid_ = -1;
    int said_ = -1;
    int status_ = 0;
    std::string said_text_;
};
