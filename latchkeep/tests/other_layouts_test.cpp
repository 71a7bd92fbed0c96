// Segments of other layouts under the segment's name, as an upgrade or a downgrade of the module
// leaves them: made here as the engines of those layouts made them (their word, their layout
// record, the rest of their bytes), in use while a process holds their users lock shared, left
// behind when none does. One in use is refused at once, naming both layouts and what to do, and
// not one byte of it changes; one left behind is set aside and the engine goes on; what this
// engine puts under the name is what the earlier engines refuse.
#include "group_machine.h"

#include "lm_lib/layout_record.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/segment_mapping.h"
#include "lm_lib/segment_state.h"
#include "lm_lib/shared_segment.h"

#include <boost/interprocess/indexes/iset_index.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/mem_algo/rbtree_best_fit.hpp>
#include <boost/interprocess/offset_ptr.hpp>
#include <boost/interprocess/sync/mutex_family.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/file.h>

// The step of making or setting aside a segment at which a process of these tests ends itself:
// none unless a test sets it in that process.
static int killAtStep = -1;

void segmentMakingStep(SegmentMakingStep step) {
    if (static_cast<int>(step) == killAtStep)
        ::raise(SIGKILL);
}

namespace {

namespace bip = boost::interprocess;
using Clock = std::chrono::steady_clock;

// The earlier engines' segments are of another size than the 1 MiB these tests ask for.
constexpr std::size_t kEarlierSize = 2 << 20;
// Where the contents of an earlier engine's segment began: its word padded to 16 bytes.
constexpr std::size_t kEarlierHeaderBytes = 16;

std::string withWord(std::string bytes, std::uint32_t word) {
    std::memcpy(bytes.data(), &word, sizeof word);
    return bytes;
}

// Layout 4: the library's best-fit memory algorithm with 64-bit offset pointers and the set index
// of named objects, the layout record constructed first, the resource table after it.
std::string layout4() {
    using Pointer = bip::offset_ptr<void, std::int64_t, std::uint64_t>;
    using Contents = bip::basic_managed_external_buffer<
        char, bip::rbtree_best_fit<bip::null_mutex_family, Pointer>, bip::iset_index>;
    std::string bytes(kEarlierSize, '\0');
    Contents contents(bip::create_only, bytes.data() + kEarlierHeaderBytes,
                      bytes.size() - kEarlierHeaderBytes);
    contents.construct<std::uint32_t>(kLayoutObjectName)(4);
    contents.construct<std::uint64_t>("SharedLockContainer")(0);
    return withWord(bytes, ShmDefine::kSegmentBuilt);
}

// Any other earlier layout's bytes as this engine sees them: a memory algorithm it does not know,
// here filler, and the layout record the library writes (its header, the version, the name),
// across the border of two reads when `version` is given.
std::string earlierLayout(std::optional<std::uint32_t> version) {
    std::string bytes(kEarlierSize, '\xA5');
    if (version) {
        const std::string name(kLayoutObjectName, std::strlen(kLayoutObjectName) + 1);
        std::string record(20, '\0');
        const std::uint64_t valueBytes = 4;
        const std::uint16_t nameChars = static_cast<std::uint16_t>(name.size() - 1);
        std::memcpy(record.data(), &valueBytes, sizeof valueBytes);
        std::memcpy(record.data() + 8, &nameChars, sizeof nameChars);
        record[10] = 4;    // the value's alignment
        record[11] = 0x21; // a named object of 1-byte characters
        std::memcpy(record.data() + 16, &*version, sizeof *version);
        bytes.replace((1 << 20) - 30, record.size() + name.size(), record + name);
    }
    return withWord(bytes, ShmDefine::kSegmentBuilt);
}

struct OtherLayout {
    const char* what;
    std::string (*bytes)();
    std::string found; // what the refusal calls it
};
const OtherLayout kEarlierLayouts[] = {
    {"layout 4", &layout4, "segment layout 4, made by the lock engine of an earlier version"},
    {"layout 5", [] { return earlierLayout(5); },
     "segment layout 5, made by the lock engine of an earlier version"},
    {"before the layout record", [] { return earlierLayout(std::nullopt); },
     "a segment layout before " + std::to_string(kSegmentLayoutVersion) +
         ", made by the lock engine of an earlier version"},
};

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::uint32_t wordOf(const std::string& path) {
    std::uint32_t word = 0;
    std::memcpy(&word, contentsOf(path).data(), sizeof word);
    return word;
}

struct stat statOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// What an engine of layout 4 or 5 does with a segment whose word it reads: it uses it only when
// the word says built, waits while its maker builds it, and refuses it as broken otherwise.
std::string earlierEngineDoes(std::uint32_t word) {
    switch (word) {
    case 2:
        return "uses it";
    case 0:
    case 1:
        return "waits";
    default:
        return "refuses it";
    }
}

// A process that holds the users lock shared, as each process of the other layout that maps the
// segment does, until it goes out of scope; said() is "holds" once it does.
class SegmentUser : public LingeringProcess {
public:
    explicit SegmentUser(const std::string& usersPath)
        : LingeringProcess([&usersPath](std::shared_ptr<void>&) {
              const int fd = openSharedLockFile(usersPath, kEngineGroup);
              return fd >= 0 && ::flock(fd, LOCK_SH) == 0 ? "holds" : "cannot hold";
          }) {}
};

// The segment of that name mapped as an engine of another layout maps it, the memory left to
// that engine, and its users lock held, while this lives; `said` is "mapped" or "error: <text>".
struct MappingWithLayout {
    MappingWithLayout(const std::string& name, std::uint32_t layout) {
        try {
            const std::string path = lockFilePath((segmentObjectName(name) + ".users").c_str());
            usersFd = openSharedLockFile(path, lockFolderGroup());
            mapping = std::make_unique<SegmentMapping>(
                segmentObjectName(name), 1 << 20, lockFolderGroup(), layout,
                SegmentUsers{usersFd, path}, [](void*, std::size_t) {});
            said = "mapped";
        } catch (const std::exception& e) {
            said = std::string("error: ") + e.what();
        }
    }
    ~MappingWithLayout() {
        mapping.reset();
        ::close(usersFd);
    }
    std::string said;
    int usersFd = -1;
    std::unique_ptr<SegmentMapping> mapping;
};

class OtherLayoutsTest : public GroupMachineTest {};

// A segment of an earlier layout that a process maps: root and the group's other user are both
// refused at once, naming both layouts, the processes that map it and what the administrator
// does, and not one byte of it changes, nor its owner, group, mode or size.
TEST_F(OtherLayoutsTest, AnEarlierLayoutsSegmentInUseIsRefusedAtOnceAndLeftAsItWas) {
    for (const OtherLayout& earlier : kEarlierLayouts) {
        for (const bool nobody : {false, true}) {
            SCOPED_TRACE(std::string(earlier.what) +
                         (nobody ? ", met by nobody" : ", met by root"));
            useFreshSegment();
            plant({0, kEngineGroup, 0660}, kEarlierSize, earlier.bytes());
            SegmentUser user(users);
            ASSERT_EQ("holds", user.said());
            const std::string before = contentsOf(object);
            const struct stat statusBefore = statOf(object);

            const auto start = Clock::now();
            const std::string said = Forked(nobody, [&] {
                                         std::unique_ptr<SharedSegment> shared;
                                         return mapAndCount(name, shared);
                                     }).said();
            EXPECT_LT(Clock::now() - start, kSegmentMakerWait);
            for (const std::string& part :
                 {"error: The shared segment " + object + " has " + earlier.found,
                  "process " + std::to_string(user.pid()) + " of the user root",
                  "this module's lock engine has segment layout " +
                      std::to_string(kSegmentLayoutVersion) + " and neither uses nor changes it",
                  std::string("Reload the php-fpm pools and end the PHP scripts that loaded the "
                              "earlier module: the first process of this module after them sets "
                              "the segment aside and goes on")})
                EXPECT_NE(std::string::npos, said.find(part)) << said;

            EXPECT_TRUE(before == contentsOf(object)) << "the segment's bytes changed";
            const struct stat statusAfter = statOf(object);
            EXPECT_EQ(statusBefore.st_ino, statusAfter.st_ino);
            EXPECT_EQ(statusBefore.st_size, statusAfter.st_size);
            EXPECT_EQ(statusBefore.st_uid, statusAfter.st_uid);
            EXPECT_EQ(statusBefore.st_gid, statusAfter.st_gid);
            EXPECT_EQ(statusBefore.st_mode, statusAfter.st_mode);
        }
    }
}

// A segment of an earlier layout that nobody maps any more is not in the way: the first process
// removes it when it may (nobody's own, or any for root) and makes its own; one it may not remove
// (root's, met by nobody) it rebuilds in place. Either way the lock table is a fresh one that
// root and the group share, byte for byte what a segment made anew holds, and an earlier engine
// refuses what is then under the name.
TEST_F(OtherLayoutsTest, AnEarlierLayoutsSegmentNobodyMapsIsSetAsideAndTheEngineGoesOn) {
    const struct {
        const char* what;
        uid_t owner;      // of the earlier segment
        bool nobodyFirst; // who meets it
        bool inPlace;     // rebuilt in place rather than removed
    } meetings[] = {
        {"nobody's, met by root", kNobodyUid, false, false},
        {"nobody's, met by nobody", kNobodyUid, true, false},
        {"root's, met by nobody", 0, true, true},
    };
    // The same table made anew, of the same size, and counted in twice.
    const std::string anew = EngineEnvironment::instance().freshSegmentName();
    std::unique_ptr<SharedSegment> anewFirst, anewSecond;
    ASSERT_EQ("count=1", mapAndCount(anew, anewFirst));
    ASSERT_EQ("count=2", mapAndCount(anew, anewSecond));
    for (const OtherLayout& earlier : kEarlierLayouts) {
        for (const auto& meeting : meetings) {
            SCOPED_TRACE(std::string(earlier.what) + ", " + meeting.what);
            useFreshSegment();
            plant({meeting.owner, kEngineGroup, 0660}, kEarlierSize, earlier.bytes());
            const ino_t earlierInode = statOf(object).st_ino;

            std::unique_ptr<SharedSegment> roots;
            std::unique_ptr<NobodysMapping> nobodys;
            if (meeting.nobodyFirst) {
                nobodys = std::make_unique<NobodysMapping>(name, true);
                EXPECT_EQ("count=1", nobodys->said());
                EXPECT_EQ("count=2", mapAndCount(name, roots));
            } else {
                const std::string logged = loggedLines(
                    "segment", "WARN", [&] { EXPECT_EQ("count=1", mapAndCount(name, roots)); });
                EXPECT_NE(std::string::npos,
                          logged.find("WARN Setting aside the shared segment " + object +
                                      ", which no process maps: " + earlier.found))
                    << logged;
                nobodys = std::make_unique<NobodysMapping>(name, true);
                EXPECT_EQ("count=2", nobodys->said());
            }
            const struct stat status = statOf(object);
            EXPECT_EQ(meeting.inPlace, status.st_ino == earlierInode);
            EXPECT_EQ(meeting.inPlace ? 0 : (meeting.nobodyFirst ? kNobodyUid : 0), status.st_uid);
            EXPECT_EQ(static_cast<off_t>(1 << 20), status.st_size);
            EXPECT_EQ(ShmDefine::builtWithLayout(kSegmentLayoutVersion), wordOf(object));
            EXPECT_EQ("refuses it", earlierEngineDoes(wordOf(object)));
#if !defined(__SANITIZE_ADDRESS__)
            // The sanitizer build leaves other bytes where the engine writes none (seen near the
            // start of the heap, as copies of stack addresses), so the byte-wise comparison holds
            // for the release build only.
            EXPECT_TRUE(contentsOf(segmentFile(anew)) == contentsOf(object))
                << "nothing of the earlier segment is left in it";
#endif
        }
    }
}

// A process of the group killed while it rebuilds root's earlier segment in place, right after it
// marked it set aside, while it builds, or once it has built it: the next users, root and the
// group's, lock at once and share one fresh table.
TEST_F(OtherLayoutsTest, ASettingAsideEndedAtAnyStepCostsTheNextUsersNothing) {
    for (const SegmentMakingStep step :
         {SegmentMakingStep::SetAside, SegmentMakingStep::Building, SegmentMakingStep::Built}) {
        SCOPED_TRACE("killed after step " + std::to_string(static_cast<int>(step)));
        useFreshSegment();
        plant({0, kEngineGroup, 0660}, kEarlierSize, earlierLayout(5));
        int ended = 0;
        Forked(true, [&] {
            killAtStep = static_cast<int>(step);
            std::unique_ptr<SharedSegment> shared;
            return mapAndCount(name, shared);
        }).said(&ended);
        ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL);
        EXPECT_EQ("refuses it", earlierEngineDoes(wordOf(object)));

        const auto start = Clock::now();
        NobodysMapping nobodys(name, true);
        EXPECT_EQ("count=1", nobodys.said());
        std::unique_ptr<SharedSegment> roots;
        EXPECT_EQ("count=2", mapAndCount(name, roots));
        EXPECT_LT(Clock::now() - start, kSegmentMakerWait);
    }
}

// An engine of a later layout meets this one's segment as this one meets earlier ones: refused
// while this engine's processes map it, naming both layouts, and set aside once they are gone
// (the last one killed); and this engine then refuses the later one's while it is mapped.
TEST_F(OtherLayoutsTest, ALaterLayoutMeetsThisOneAsThisOneMeetsEarlierOnes) {
    constexpr std::uint32_t kLater = kSegmentLayoutVersion + 1;
    std::unique_ptr<SharedSegment> roots;
    ASSERT_EQ("count=1", mapAndCount(name, roots));
    const std::string before = contentsOf(object);
    const std::string refused =
        Forked(true, [&] { return MappingWithLayout(name, kLater).said; }).said();
    for (const std::string& part :
         {"error: The shared segment " + object + " has segment layout " +
              std::to_string(kSegmentLayoutVersion) +
              ", made by the lock engine of an earlier version of the module",
          "this module's lock engine has segment layout " + std::to_string(kLater),
          std::string("end the PHP scripts that loaded the earlier module")})
        EXPECT_NE(std::string::npos, refused.find(part)) << refused;
    EXPECT_TRUE(before == contentsOf(object)) << "the segment's bytes changed";
    EXPECT_EQ("count=2", mapAndCount(name, roots));

    roots.reset(); // the segment goes with this last mapping; the next one is left behind
    int ended = 0;
    Forked(false, [&] {
        std::unique_ptr<SharedSegment> killed;
        mapAndCount(name, killed);
        ::raise(SIGKILL);
        return std::string();
    }).said(&ended);
    ASSERT_TRUE(WIFSIGNALED(ended));
    ASSERT_EQ(ShmDefine::builtWithLayout(kSegmentLayoutVersion), wordOf(object));

    const MappingWithLayout later(name, kLater);
    EXPECT_EQ("mapped", later.said);
    EXPECT_EQ(ShmDefine::builtWithLayout(kLater), wordOf(object));
    const std::string said = Forked(true, [&] { return mapAndCount(name, roots); }).said();
    for (const std::string& part :
         {"error: The shared segment " + object + " has segment layout " + std::to_string(kLater) +
              ", made by the lock engine of a later version of the module",
          std::string("end the PHP scripts that loaded the later module")})
        EXPECT_NE(std::string::npos, said.find(part)) << said;
}

} // namespace
