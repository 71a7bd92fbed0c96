// The lock client end to end: clients and tokens of one process, queries over sets of
// resources, clean-up of what a client leaves, forked children, and several processes
// locking, waiting, dying and hammering the same resources.

#include "engine_environment.h"
#include "stress_witness.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/segment_heap.h"
#include "lm_lib/segment_journal.h"
#include "lm_lib/shared_segment.h"
#include "tests/support/other_user.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
    }
    void TearDown() override {
        // The segment ends with its last client.
        EXPECT_FALSE(fs::exists(segmentFile(segmentName))) << "segment left behind";
    }

    static LockQueryPtr query(LatchKeepClientInterface& client, const LockRequestSet& requests,
                              int options = 0) {
        return client.getLockQuery(requests, options);
    }
    static std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

    std::string segmentName;
};

const LockRequestSet kWriteX{{"x", EXCLUSIVE}};

// Every byte the clients' calls write in the segment is saved first (the journal's checks, as in
// the container's test): registrations, tokens made, shared and given back, locks of a query and
// all of a client's, and the retirement of a token's last holder.
TEST_F(ClientTest, EveryChangeOfTheirCallsIsSavedBeforeItIsMade) {
    LatchKeepClientPtr observer = createLatchKeepClient();
    setJournalChecks(&SegmentHeap::unreadRanges);
    LatchKeepClientPtr a = createLatchKeepClient();
    LatchKeepClientPtr b = createLatchKeepClient();
    EXPECT_EQ(LOCKED, query(*a, kWriteX)->lock(""));
    EXPECT_EQ(CANNOT_LOCK, query(*b, kWriteX)->tryLock(""));
    b->setToken(a->getToken());
    EXPECT_EQ(LOCKED, query(*b, {{"y", CONCURRENT_READ}, {"z", PROTECTED_READ}})->lock(""));
    a->createToken();
    EXPECT_EQ(LOCKED, query(*a, {{"z", PROTECTED_READ}})->lock(""));
    a->unlockAll();
    a.reset();
    b->unlockAll();
    b.reset();
    std::string fault;
    EXPECT_EQ(0u, journalCheckFaults(fault)) << fault;
    setJournalChecks(nullptr);
    EXPECT_TRUE(observer->locksDump(true).empty());
}

TEST_F(ClientTest, ClientsOfOneProcessShareATokenAndItsLocksUntilItsLastHolderGoes) {
    LatchKeepClientPtr a = createLatchKeepClient();
    LatchKeepClientPtr b = createLatchKeepClient();
    LatchKeepClientPtr observer = createLatchKeepClient();
    EXPECT_NE(a->getToken(), b->getToken());
    const ClientsDump clients = observer->clientsDump(true);
    ASSERT_EQ(3u, clients.size());
    const std::string pidPart = std::to_string(::getpid()) + "_";
    for (const auto& [id, token] : clients)
        EXPECT_EQ(0u, id.rfind(pidPart, 0)) << id;

    EXPECT_EQ(LOCKED, query(*a, kWriteX)->lock(""));
    EXPECT_EQ(CANNOT_LOCK, query(*b, kWriteX)->tryLock(""));
    b->setToken(a->getToken());
    EXPECT_EQ(LOCKED, query(*b, kWriteX)->tryLock("")); // one owner now
    EXPECT_EQ(2, observer->locksDump(true).at("x").state.at("write"));

    a.reset(); // b still holds the token: its locks stay
    EXPECT_EQ(1u, observer->locksDump(true).count("x"));
    b.reset(); // the last holder: released
    EXPECT_TRUE(observer->locksDump(true).empty());
}

TEST_F(ClientTest, ANewTokenTakesTheOldTokensLocksAwayWhenNobodyElseHoldsIt) {
    LatchKeepClientPtr client = createLatchKeepClient();
    LockQueryPtr held = query(*client, {{"a", EXCLUSIVE}, {"b", PROTECTED_READ}});
    EXPECT_EQ(LOCKED, held->lock(""));
    const std::string old = client->getToken();
    const std::string fresh = client->createToken();
    EXPECT_NE(old, fresh);
    EXPECT_EQ(fresh, client->getToken());
    EXPECT_TRUE(client->locksDump(false).empty());
    EXPECT_EQ(NOT_LOCKED, held->unlock()); // the query now works for the new token

    EXPECT_EQ(LOCKED, held->lock(""));
    client->unlockAll();
    EXPECT_TRUE(client->locksDump(true).empty());
}

// Names on both sides of the length a string keeps within itself (36 bytes), and far past it:
// each is one record under exactly that name, which a second token cannot take, and whose
// release gives back every byte.
TEST_F(ClientTest, ANameOfAnyLengthIsOneRecordUnderExactlyThatName) {
    LatchKeepClientPtr a = createLatchKeepClient();
    LatchKeepClientPtr b = createLatchKeepClient();
    const std::uint32_t baseline = a->getSizeUsedSharedMemory();
    for (const std::size_t length : {1, 35, 36, 37, 38, 200}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        EXPECT_EQ(LOCKED, query(*a, {{name, EXCLUSIVE}})->lock(""));
        EXPECT_EQ(CANNOT_LOCK, query(*b, {{name, EXCLUSIVE}})->tryLock(""));
        const LocksDump held = b->locksDump(true);
        ASSERT_EQ(1u, held.size());
        EXPECT_EQ(name, held.begin()->first);
        EXPECT_EQ(1u, held.begin()->second.owners.count(a->getToken()));
        a->unlockAll();
        EXPECT_TRUE(b->locksDump(true).empty());
        EXPECT_EQ(baseline, a->getSizeUsedSharedMemory());
    }
}

TEST_F(ClientTest, QueriesExpandTheirNamesAndRefuseBadNamesBeforeLockingAnything) {
    LatchKeepClientPtr client = createLatchKeepClient();
    LockQueryPtr tree = query(*client, {{"/site/a/", EXCLUSIVE}}, HIERARCHY);
    EXPECT_EQ(LOCKED, tree->lock(""));
    const LocksDump dump = client->locksDump(true);
    EXPECT_EQ(1, dump.at("site").owners.at(client->getToken()).at("read"));
    EXPECT_EQ(1, dump.at("site/a").state.at("write"));
    EXPECT_EQ(UNLOCKED, tree->unlock());

    for (const std::string& bad :
         std::vector<std::string>{"ok/../../etc", std::string("a\0b", 3), "/"}) {
        EXPECT_THROW(client->getLockQuery({{"first", EXCLUSIVE}, {bad, EXCLUSIVE}}, 0),
                     LatchKeepException)
            << bad;
    }
    EXPECT_NO_THROW(client->getLockQuery({{"/", EXCLUSIVE}, {"a//b", EXCLUSIVE}}, HIERARCHY));
    EXPECT_TRUE(client->locksDump(true).empty());
}

// The size of this process's address space in bytes.
rlim_t addressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// A name built from request data is refused before it is expanded: a name whose expansion
// would pass the lock table's room, or that passes the length limit itself, costs the worker
// neither time nor memory (here its address space may grow by 32 MB at most).
TEST_F(ClientTest, ANameThatWouldExpandPastTheLimitsIsRefusedBeforeItIsExpanded) {
    std::string deep;
    std::string longName;
    for (int i = 0; i < 1023; ++i)
        deep += "a.b/";
    for (int i = 0; i < 16384; ++i)
        longName += "a/";
    const struct {
        const char* what;
        std::string name;
        int options;
        const char* refusal;
    } cases[] = {
        {"a.b/ 1023 times, hierarchy and masks", deep, HIERARCHY | MASK, "expands to"},
        {"a/ 16384 times, the default options", longName, HIERARCHY, "longer than 4095"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = tovix::test::runInChild(
            [&] {
                std::string said;
                LatchKeepClientPtr client = createLatchKeepClient();
                const rlimit limit{addressSpaceBytes() + (32u << 20), RLIM_INFINITY};
                ::setrlimit(RLIMIT_AS, &limit);
                const auto start = std::chrono::steady_clock::now();
                try {
                    client->getLockQuery({{c.name, EXCLUSIVE}}, c.options);
                    said = "accepted";
                } catch (const LatchKeepException& e) {
                    said = e.what();
                } catch (const std::bad_alloc&) {
                    said = "out of memory";
                }
                if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500))
                    said = "slow: " + said;
                client.reset();
                return said;
            },
            false);
        EXPECT_EQ(result.rfind("[LatchKeepException] ", 0), 0u) << result;
        EXPECT_NE(result.find(c.refusal), std::string::npos) << result;
    }
}

// A destructor that meets an error (here: its registration was removed behind its back)
// logs it; letting it out would end the PHP worker.
TEST_F(ClientTest, ADestructorThatFailsLogsTheErrorInsteadOfThrowing) {
    LatchKeepClientPtr client = createLatchKeepClient();
    const std::string id = client->clientsDump(true).begin()->first;
    {
        SharedSegment shared(segmentName, kDefaultSegmentSize);
        Authorizer(shared.segment(), "SharedAuthorizer").deleteClient(id.c_str(), true);
    }
    EXPECT_EQ("ERROR Unregistering of client " + id +
                  " failed: [LatchKeepException] Not registered client " + id + "\n",
              loggedLines("executor_client", "ERROR", [&] { client.reset(); }));
}

// A forked child inherits the parent's client: in the child it refuses to work and its
// destruction leaves the parent's registration, locks and segment alone.
TEST_F(ClientTest, AClientInAForkedChildIsInert) {
    LatchKeepClientPtr client = createLatchKeepClient();
    EXPECT_EQ(LOCKED, query(*client, kWriteX)->lock(""));
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            client->getToken();
            code = 1;
        } catch (const LatchKeepException&) {
        }
        client.reset();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(1u, client->clientsDump(true).size());
    EXPECT_EQ(1, client->locksDump(true).at("x").state.at("write"));
    HelperProcess other({"client"});
    EXPECT_EQ("clients=2", firstWord(other.readLine())); // the same segment, still there
    other.writeLine("try 3 x");
    EXPECT_EQ("Cannot lock", other.readLine());
}

// The memory-clear accounting file (local.lock_file) is made only with local.memory_clear
// on, for the user alone, never through a link planted in its place; another user's file is
// not used, and a hold that does not end makes client creation fail after a bounded wait, naming
// the holder. Fresh processes: the accounting is set up once per process.
TEST_F(ClientTest, TheMemoryClearFileIsTheUsersAloneAndItsHolderHoldsUpNobodyForLong) {
    const std::string root = EngineEnvironment::instance().root();
    const std::string ini =
        EngineEnvironment::instance().productRoot() + "/admin/conf/latchkeep.ini";
    const std::string lockFile = root + "/lmlib.lock";
    const std::string victim = root + "/victim";
    enum Planted { NOTHING, LINK, OTHERS_FILE, OPEN_FILE, HELD_FILE };
    struct Case {
        const char* memoryClear;
        Planted planted;
        const char* firstLine;
    };
    const std::string refused = "error: [LatchKeepException] Can't create file local.lock_file";
    const std::string held = "error: [LatchKeepException] The lock file local.lock_file : \"" +
                             lockFile + "\" is held by process " + std::to_string(::getpid());
    for (const Case& c : {Case{"0", NOTHING, "clients=1"}, Case{"1", NOTHING, "clients=1"},
                          Case{"1", LINK, refused.c_str()}, Case{"1", OTHERS_FILE, refused.c_str()},
                          Case{"1", OPEN_FILE, "clients=1"}, Case{"1", HELD_FILE, held.c_str()}}) {
        SCOPED_TRACE(std::to_string(c.planted));
        fs::remove(lockFile);
        if (c.planted == OTHERS_FILE && ::geteuid() != 0)
            continue;
        if (c.planted == LINK)
            fs::create_symlink(victim, lockFile);
        else if (c.planted != NOTHING)
            std::ofstream(lockFile) << "";
        if (c.planted == OTHERS_FILE) {
            ASSERT_EQ(0, ::chown(lockFile.c_str(), tovix::test::kNobodyUid, 0));
        }
        ASSERT_TRUE(c.planted == NOTHING || c.planted == LINK ||
                    ::chmod(lockFile.c_str(), 0644) == 0);
        const int holder = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (c.planted == HELD_FILE) {
            ASSERT_EQ(0, ::flock(holder, LOCK_EX));
        }
        std::ofstream(ini) << "[local]\nmemory_clear=" << c.memoryClear
                           << "\nlock_file=" << lockFile << "\n";
        HelperProcess helper({"client"});
        const std::string line = helper.readLine();
        EXPECT_EQ(0u, line.find(c.firstLine)) << line;
        helper.closeInput();
        helper.wait();
        if (holder >= 0)
            ::close(holder);
        const bool made = c.planted == NOTHING && c.memoryClear[0] == '1';
        struct stat status {};
        if (made || c.planted == OPEN_FILE || c.planted == HELD_FILE) {
            ASSERT_EQ(0, ::lstat(lockFile.c_str(), &status));
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(0600u, status.st_mode & 0777); // narrowed when open to others
        } else if (c.planted == OTHERS_FILE) {
            ASSERT_EQ(0, ::lstat(lockFile.c_str(), &status));
            EXPECT_EQ(tovix::test::kNobodyUid, status.st_uid);
            EXPECT_EQ(0644u, status.st_mode & 0777);
        } else if (c.planted == NOTHING) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile)));
        }
        EXPECT_FALSE(fs::exists(victim));
    }
    fs::remove(lockFile);
    fs::remove(ini);
}

TEST_F(ClientTest, ABlockedLockIsWokenByAReleaseInAnotherProcess) {
    LatchKeepClientPtr client = createLatchKeepClient();
    LockQueryPtr held = query(*client, {{"a", EXCLUSIVE}, {"x", EXCLUSIVE}});
    EXPECT_EQ(LOCKED, held->lock(""));
    // A waiter that only ever woke from its time-out would take a minute.
    HelperProcess waiter({"client"}, {"LATCHKEEP_TEST_WAIT_SLICE_MS=60000"});
    ASSERT_EQ("clients=2", firstWord(waiter.readLine()));
    waiter.writeLine("lock 3 x");
    for (int i = 0; i < 500 && client->locksDump(true).at("x").awaiting.empty(); ++i)
        ::usleep(10000);
    ASSERT_EQ(1u, client->locksDump(true).at("x").awaiting.size());

    const auto released = std::chrono::steady_clock::now();
    EXPECT_EQ(UNLOCKED, held->unlock());
    EXPECT_EQ("Locked", waiter.readLine(std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(20));
    EXPECT_EQ(CANNOT_LOCK, query(*client, kWriteX)->tryLock(""));
    waiter.writeLine("exit");
    EXPECT_EQ(0, waiter.wait());
    EXPECT_TRUE(client->locksDump(true).empty()); // the waiter's client took its locks along
}

TEST_F(ClientTest, TheLocksOfAKilledHolderAreFreedForItsWaiters) {
    LatchKeepClientPtr client = createLatchKeepClient();
    HelperProcess holder({"client"});
    ASSERT_EQ("clients=2", firstWord(holder.readLine()));
    holder.writeLine("lock 3 x y");
    ASSERT_EQ("Locked", holder.readLine());
    holder.kill(SIGKILL);
    holder.wait();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(LOCKED, query(*client, {{"x", PROTECTED_READ}})->lock(""));
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(20)); // about a second
    const LocksDump dump = client->locksDump(true);
    EXPECT_EQ(0u, dump.count("y")); // every lock of the dead token went
    EXPECT_EQ(1u, dump.at("x").owners.size());
    EXPECT_EQ(1u, client->clientsDump(true).size()); // the dead client is unregistered
}

TEST_F(ClientTest, ATokenHandedToAnotherProcessMakesBothOneOwner) {
    LatchKeepClientPtr client = createLatchKeepClient();
    EXPECT_EQ(LOCKED, query(*client, kWriteX)->lock(""));
    HelperProcess other({"client"});
    ASSERT_EQ("clients=2", firstWord(other.readLine()));
    other.writeLine("try 2 x");
    EXPECT_EQ("Cannot lock", other.readLine());
    other.writeLine("settoken " + client->getToken());
    EXPECT_EQ("ok", other.readLine());
    other.writeLine("try 2 x");
    EXPECT_EQ("Locked", other.readLine());
    other.writeLine("settoken abc");
    EXPECT_EQ("error: [LatchKeepException] Cannot create uid from string abc", other.readLine());
    other.writeLine("exit");
    EXPECT_EQ(0, other.wait());
    // The other process's client is gone, the token and both its grants stay.
    const auto owner = client->locksDump(true).at("x").owners.at(client->getToken());
    EXPECT_EQ(1, owner.at("write"));
    EXPECT_EQ(1, owner.at("read"));
}

// Several processes lock, try and unlock random sets of a few resources in every mode; a
// witness table outside the engine sees every holding, and no two conflicting modes are
// ever held together. Afterwards the segment holds what it held before.
TEST_F(ClientTest, ProcessesHammeringTheSameResourcesNeverHoldConflictingModes) {
    LatchKeepClientPtr client = createLatchKeepClient();
    SharedSegment shared(segmentName, kDefaultSegmentSize);
    placeStressWitness(shared.segment());
    const auto baseline = client->getSizeUsedSharedMemory();

    std::vector<std::unique_ptr<HelperProcess>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(
            std::make_unique<HelperProcess>(std::vector<std::string>{"stress", "400"}));
    for (auto& worker : workers) {
        EXPECT_EQ("done violations=0", worker->readLine(std::chrono::seconds(120)));
        EXPECT_EQ(0, worker->wait());
    }
    EXPECT_TRUE(client->locksDump(true).empty());
    EXPECT_EQ(1u, client->clientsDump(true).size());
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
    shared.segment().destroy<StressWitness>(StressWitness::kObjectName);
}

} // namespace
