// The engine's shared objects and the lock folder's group: whoever of the group makes the
// segment, its users file and the lock files, the others open them, whatever the umask; a user
// outside the group, or a segment that such a user could write, is refused.
#include "engine_environment.h"
#include "group_machine.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/config_store.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/segment_mapping.h"
#include "lm_lib/shared_segment.h"
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/interprocess/exceptions.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The step of making a segment at which a maker of these tests ends itself, as the OOM killer or
// a web server's time limit ends a worker: none unless a test sets it in the maker's process.
static int killAtStep = -1;

void segmentMakingStep(SegmentMakingStep step) {
    if (static_cast<int>(step) == killAtStep)
        ::raise(SIGKILL);
}

namespace {

constexpr uid_t kRefused = static_cast<uid_t>(-1);

class SharedObjectsTest : public GroupMachineTest {};

// root first then nobody of the group, and the other way round: one segment, one counter, and
// every shared object the folder's group's and 0660, whoever made it.
TEST_F(SharedObjectsTest, WhoeverOfTheGroupMakesThemTheOthersOpenThem) {
    for (const bool rootFirst : {true, false}) {
        SCOPED_TRACE(rootFirst ? "root first" : "nobody first");
        useFreshSegment();
        std::unique_ptr<SharedSegment> roots;
        std::unique_ptr<NobodysMapping> nobodys;
        if (rootFirst) {
            EXPECT_EQ("count=1", mapAndCount(name, roots));
            nobodys = std::make_unique<NobodysMapping>(name, true);
            EXPECT_EQ("count=2", nobodys->said());
        } else {
            nobodys = std::make_unique<NobodysMapping>(name, true);
            EXPECT_EQ("count=1", nobodys->said());
            EXPECT_EQ("count=2", mapAndCount(name, roots));
        }
        const uid_t maker = rootFirst ? 0 : kNobodyUid;
        for (const std::string& path : {object, users}) {
            const Status status = statusOf(path);
            EXPECT_EQ(maker, status.owner) << path;
            EXPECT_EQ(kEngineGroup, status.group) << path;
            EXPECT_EQ(0660u, status.mode) << path;
        }
        NobodysMapping outsider(name, false);
        const std::string refused = outsider.said();
        EXPECT_EQ(0u, refused.find("error: ")) << refused;
        EXPECT_NE(std::string::npos, refused.find(folder)) << refused;
        EXPECT_EQ(2, roots->segment().find<std::atomic<long>>("Counter").first->load());
    }
}

// The lock folder without the set-group-id bit: files root makes there get its group all the
// same; root's own file made otherwise before (0640, root's group) is given them when opened;
// a file of another member of the group is left as that user made it.
TEST_F(SharedObjectsTest, TheLockFolderFilesTakeItsGroupAndBothReadAndWrite) {
    ::chmod(folder.c_str(), 0770);
    const std::string older = folder + "/older.lock";
    const int fd = ::open(older.c_str(), O_RDONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string theirs = folder + "/theirs.lock";
    EXPECT_EQ("made", tovix::test::runInChild(
                          [&] {
                              const int made = becomeNobody(true) ? ::open(theirs.c_str(),
                                                                           O_CREAT | O_RDONLY, 0600)
                                                                  : -1;
                              return std::string(made >= 0 ? "made" : "not made");
                          },
                          false));
    for (const char* file : {"sleep_storage.lock", "older.lock", "theirs.lock"})
        lockFilePath(file);
    for (const char* file : {"sleep_storage.lock", "older.lock"}) {
        const Status status = statusOf(folder + "/" + file);
        EXPECT_EQ(kEngineGroup, status.group) << file;
        EXPECT_EQ(0660u, status.mode) << file;
    }
    const Status status = statusOf(theirs);
    EXPECT_EQ(kNobodyGid, status.group);
    EXPECT_EQ(0600u, status.mode);
}

// A segment found is used only as the group's: root's own of another group or mode is given
// the folder's group and 0660 (others may then map it), another member's is used as it is;
// another user's that others could write, or of a group outside the folder's, is refused naming
// its owner, group and mode, and nothing of it is changed.
TEST_F(SharedObjectsTest, AFoundSegmentIsUsedOnlyAsTheGroups) {
    const struct {
        const char* what;
        Status found;
        Status used; // the owner -1 when it is refused
    } cases[] = {
        {"root's, of root's group", {0, 0, 0600}, {0, kEngineGroup, 0660}},
        {"nobody's, of the group",
         {kNobodyUid, kEngineGroup, 0660},
         {kNobodyUid, kEngineGroup, 0660}},
        {"nobody's, of its own group", {kNobodyUid, kNobodyGid, 0660}, {kRefused, 0, 0}},
        {"nobody's, of the group, open to every user",
         {kNobodyUid, kEngineGroup, 0666},
         {kRefused, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useFreshSegment();
        std::unique_ptr<SharedSegment> first;
        ASSERT_EQ("count=1", mapAndCount(name, first));
        ::chown(object.c_str(), c.found.owner, c.found.group);
        ::chmod(object.c_str(), c.found.mode);
        std::unique_ptr<SharedSegment> second;
        const std::string said = mapAndCount(name, second);
        const Status status = statusOf(object);
        if (c.used.owner == kRefused) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.found.mode));
            EXPECT_NE(std::string::npos,
                      said.find("The shared segment " + object + " of the user nobody (group " +
                                groupName(c.found.group) + ", mode " + mode +
                                ") may be written by users outside"))
                << said;
            EXPECT_EQ(c.found.group, status.group);
            EXPECT_EQ(c.found.mode, status.mode);
        } else {
            EXPECT_EQ("count=2", said);
            EXPECT_EQ(c.used.owner, status.owner);
            EXPECT_EQ(c.used.group, status.group);
            EXPECT_EQ(c.used.mode, status.mode);
        }
    }
}

// A segment of another user that the group's users may not open is refused naming its owner,
// group and mode and what the administrator does about it, and doing that is enough: root's
// segment of root's group, 0600, is used once it has the folder's group and 0660; an empty one,
// refused once its maker is no longer waited for, is left in place (the refused user may not
// remove it) and made anew once it is removed.
TEST_F(SharedObjectsTest, ASegmentTheGroupMayNotOpenIsRefusedSayingWhatToDo) {
    const std::string group = groupName(kEngineGroup);
    {
        SCOPED_TRACE("with contents");
        std::unique_ptr<SharedSegment> roots;
        ASSERT_EQ("count=1", mapAndCount(name, roots));
        ASSERT_EQ(0, ::chown(object.c_str(), 0, 0));
        ASSERT_EQ(0, ::chmod(object.c_str(), 0600));
        const std::string said = NobodysMapping(name, true).said();
        EXPECT_EQ("error: Cannot open the shared segment " + object +
                      " of the user root (group root, mode 0600): it is not shared with the lock "
                      "folder's group " +
                      group + ": when its owner is root or a member of " + group +
                      ", give it that group and 0660 (chgrp " + group + " " + object +
                      "; chmod 0660 " + object + "); otherwise, once no process maps it, remove " +
                      "it (rm " + object + "; it is made anew), or set shm.name to another name",
                  said);
        ASSERT_EQ(0, ::chown(object.c_str(), static_cast<uid_t>(-1), kEngineGroup));
        ASSERT_EQ(0, ::chmod(object.c_str(), 0660));
        EXPECT_EQ("count=2", NobodysMapping(name, true).said());
    }
    {
        SCOPED_TRACE("empty");
        useFreshSegment();
        plant({0, 0, 0600}, 0, 0);
        const auto start = std::chrono::steady_clock::now();
        const std::string said = NobodysMapping(name, true).said();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ("error: Cannot open the shared segment " + object +
                      " of the user root (group root, mode 0600): it was left empty by the process "
                      "that made it: remove it (rm " +
                      object + "; it is made anew), or set shm.name to another name",
                  said);
        EXPECT_EQ(0, ::unlink(object.c_str()));
        EXPECT_EQ("count=1", NobodysMapping(name, true).said());
    }
}

// A segment whose maker never finished, or that says it is broken, is refused within the maker's
// wait, not waited for without end; the next client, with nobody mapping it, makes it anew.
TEST_F(SharedObjectsTest, AnUnfinishedOrBrokenSegmentIsRefusedWithinTheMakersWait) {
    const struct {
        const char* what;
        off_t size;
        std::uint32_t state;
        const char* refusal;
    } cases[] = {
        {"empty", 0, 0, "was left empty by the process that made it"},
        {"unbuilt", 1 << 20, 1, "was left unfinished by the process that made it"},
        {"broken", 1 << 20, 3, "is marked broken"},
        {"cut short", 1, 0, "is broken (1 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plant({0, kEngineGroup, 0660}, c.size, c.state);
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<SharedSegment> shared;
        const std::string said = mapAndCount(name, shared);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_NE(std::string::npos, said.find(c.refusal)) << said;
        EXPECT_NE(std::string::npos, said.find("rm " + object)) << said;
        EXPECT_EQ("count=1", mapAndCount(name, shared));
        shared.reset();
    }
}

// A counter in memory that every forked process shares: lost updates show a lock that let two
// holders in.
struct SharedCounter {
    long* value = static_cast<long*>(
        ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ~SharedCounter() { ::munmap(value, sizeof(long)); }
};

// Locks "made/counter" exclusively `times` times (back to back, or `pause` apart) with a client of
// its own, adding one to the counter under each lock: "N locked", or the first failure.
std::string lockAndCount(long* counter, int times, std::chrono::milliseconds pause,
                         std::chrono::steady_clock::time_point until) {
    try {
        LatchKeepClientPtr client = createLatchKeepClient();
        LockQueryPtr query = client->getLockQuery({{"made/counter", EXCLUSIVE}}, 0);
        int locked = 0;
        for (int i = 0; i < times || std::chrono::steady_clock::now() < until; ++i) {
            const LatchKeepResult result = query->lock("");
            if (result != LOCKED)
                return std::string("refused: ") + resultName(result);
            const long seen = *counter;
            std::this_thread::yield();
            *counter = seen + 1;
            query->unlock();
            ++locked;
            std::this_thread::sleep_for(pause);
        }
        return std::to_string(locked) + " locked";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The entries of /dev/shm whose names begin with the segment's, the segment itself left out.
std::vector<std::string> leftoversBeside(const std::string& objectName) {
    std::vector<std::string> found;
    DIR* folder = ::opendir("/dev/shm");
    while (folder != nullptr) {
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name != objectName && name.rfind(objectName, 0) == 0)
            found.push_back(name);
    }
    if (folder != nullptr)
        ::closedir(folder);
    return found;
}

// A maker of the segment, root or a member of the group, killed right after each step of making
// it and while it builds it: the next users, root and the group's, lock at once (no wait for the
// dead maker, no refusal), and nothing is left beside the segment. Then, after one more such
// death, two of the group's workers lock back to back while root locks every second: every lock
// is granted and the counter they keep under it is exact. Nothing is removed by hand.
TEST_F(SharedObjectsTest, AMakerKilledAtAnyStepCostsNoLaterUserARefusal) {
    const SegmentMakingStep steps[] = {
        SegmentMakingStep::Opened, SegmentMakingStep::Shared,   SegmentMakingStep::Sized,
        SegmentMakingStep::Mapped, SegmentMakingStep::Building, SegmentMakingStep::Built,
        SegmentMakingStep::Linked,
    };
    SharedCounter counter;
    *counter.value = 0;
    const auto killMaker = [&](bool nobody, SegmentMakingStep step) {
        Forked maker(nobody, [&] {
            killAtStep = static_cast<int>(step);
            std::unique_ptr<SharedSegment> shared;
            return mapAndCount(name, shared);
        });
        int status = 0;
        const std::string said = maker.said(&status);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "killed" : said;
    };
    long expected = 0;
    for (const bool nobodyMakes : {false, true}) {
        for (const SegmentMakingStep step : steps) {
            SCOPED_TRACE(std::string(nobodyMakes ? "nobody" : "root") + " killed after step " +
                         std::to_string(static_cast<int>(step)));
            useFreshSegment();
            ASSERT_EQ("killed", killMaker(nobodyMakes, step));
            const auto start = std::chrono::steady_clock::now();
            for (const bool nobody : {false, true}) {
                Forked user(nobody, [&] {
                    return lockAndCount(counter.value, 1, std::chrono::milliseconds(0), start);
                });
                EXPECT_EQ("1 locked", user.said()) << (nobody ? "nobody" : "root");
                expected += 1;
            }
            // Neither waited for the dead maker (a wait of its own would take kSegmentMakerWait).
            EXPECT_LT(std::chrono::steady_clock::now() - start, kSegmentMakerWait);
            EXPECT_EQ(std::vector<std::string>{}, leftoversBeside(segmentObjectName(name)));
        }
    }

    useFreshSegment();
    ASSERT_EQ("killed", killMaker(true, SegmentMakingStep::Building));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    std::vector<std::unique_ptr<Forked>> users;
    for (int worker = 0; worker < 2; ++worker)
        users.push_back(std::make_unique<Forked>(true, [&] {
            return lockAndCount(counter.value, 0, std::chrono::milliseconds(0), until);
        }));
    users.push_back(std::make_unique<Forked>(
        false, [&] { return lockAndCount(counter.value, 0, std::chrono::seconds(1), until); }));
    for (const auto& user : users) {
        const std::string said = user->said();
        EXPECT_NE(std::string::npos, said.find(" locked")) << said;
        expected += std::atol(said.c_str());
    }
    EXPECT_EQ(expected, *counter.value);
    EXPECT_EQ(std::vector<std::string>{}, leftoversBeside(segmentObjectName(name)));
}

} // namespace
