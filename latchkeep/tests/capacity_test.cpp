// What the default segment holds: one client with 20,000 names, 200 processes with 20 names
// each at once, 5,000 clients of one process; and all of it given back, with the deadlock detector
// on too.

#include "engine_environment.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/config_store.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/shared_segment.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

class CapacityTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        segmentName = EngineEnvironment::instance().freshSegmentName();
        ConfigStore::set("shm.start_size", std::to_string(kDefaultSegmentSize));
        client = createLatchKeepClient();
        baseline = client->getSizeUsedSharedMemory();
    }
    void TearDown() override {
        client.reset();
        EXPECT_FALSE(boost::filesystem::exists(segmentFile(segmentName))) << "segment left behind";
    }

    std::string segmentName;
    LatchKeepClientPtr client; // the segment's first client, as a worker's would be
    std::uint32_t baseline = 0;
};

// "Locked", or what the engine said instead.
std::string lockOne(LatchKeepClientInterface& client, const std::string& name,
                    MultiLockTypes type = EXCLUSIVE) {
    try {
        return resultName(client.getLockQuery({{name, type}}, 0)->lock(""));
    } catch (const std::exception& e) {
        return e.what();
    }
}

// "Unlocked", or what the engine said instead.
template <typename Query> std::string unlockOne(Query& query) {
    try {
        return resultName(query.unlock());
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A name of 10 characters.
std::string tenCharacters(const std::string& prefix, int number) {
    const std::string digits = std::to_string(number);
    return prefix + std::string(10 - prefix.size() - digits.size(), '0') + digits;
}

TEST_F(CapacityTest, OneClientHolds20000NamesAndUnlockAllGivesBackEveryByte) {
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ("Locked", lockOne(*client, tenCharacters("n", i))) << "name " << i;
    const LocksDump held = client->locksDump(true);
    EXPECT_EQ(20000u, held.size());
    EXPECT_EQ(1u, held.count(tenCharacters("n", 19999)));
    client->unlockAll();
    EXPECT_TRUE(client->locksDump(true).empty());
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
}

// Names of up to a few kilobytes held here and there leave the free memory in pieces: a name is
// refused for want of room only when little of the segment is left, whatever the tables of the
// names (and the deadlock detector's graph, when it is on) need to grow. The longest name of each
// case bounds the room a released one leaves.
class LongNamesTest : public CapacityTest,
                      public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {
protected:
    void SetUp() override {
        if (detectorOn()) {
            ConfigStore::set("deadlock.check_period", "1000"); // records each request
            ConfigStore::set("deadlock.clear_period", "1");
        }
        CapacityTest::SetUp();
    }
    void TearDown() override {
        CapacityTest::TearDown();
        ConfigStore::set("deadlock.check_period", "0");
        ConfigStore::set("deadlock.clear_period", "0");
    }
    bool detectorOn() const { return std::get<1>(GetParam()); }
};

TEST_P(LongNamesTest, LongNamesReleasedHereAndThereLeaveTheirRoomToShortNames) {
    constexpr std::uint32_t kSegmentBytes = kDefaultSegmentSize;
    const std::size_t longest = std::get<0>(GetParam());
    std::minstd_rand random(20261214);
    const auto refusedForRoom = [](const std::string& said) {
        return said.find("The shared memory of the locks is full") != std::string::npos;
    };
    std::vector<LockQueryPtr> queries;
    std::string said;
    for (;;) {
        // 5 to `longest` bytes, its number first, in parts of 200
        std::string name = "l" + std::to_string(queries.size()) + "-";
        const std::size_t length = std::max<std::size_t>(name.size(), 5 + random() % (longest - 4));
        while (name.size() < length)
            name += name.size() % 200 == 199 && name.size() + 1 < length ? '/' : 'x';
        queries.push_back(client->getLockQuery({{name, EXCLUSIVE}}, 0));
        try {
            said = resultName(queries.back()->lock(""));
        } catch (const std::exception& e) {
            said = e.what();
        }
        if (said != "Locked")
            break;
    }
    queries.pop_back();
    ASSERT_TRUE(refusedForRoom(said)) << said;
    ASSERT_GT(queries.size(), 1000u);
    for (std::size_t i = 0; i < queries.size(); i += 2)
        ASSERT_EQ("Unlocked", unlockOne(*queries[i])) << "name " << i;
    int shortNames = 0;
    while ((said = lockOne(*client, tenCharacters("s", shortNames))) == "Locked")
        ++shortNames;
    const std::uint32_t freeBytes = kSegmentBytes - client->getSizeUsedSharedMemory();
    EXPECT_TRUE(refusedForRoom(said)) << said;
    EXPECT_LT(freeBytes, kSegmentBytes / 20)
        << "refused after " << queries.size() << " names of 5 to " << longest
        << " bytes, half of them released, and " << shortNames << " short names, with " << freeBytes
        << " bytes free";
    RecordProperty("long_names", int(queries.size()));
    RecordProperty("short_names", shortNames);
    RecordProperty("free_bytes", int(freeBytes));
    client->unlockAll();
    // The detector's clears take what the journal's room allows: the graph's vertices go within a
    // few later releases.
    for (int release = 0; release < 20 && client->getSizeUsedSharedMemory() != baseline;
         ++release) {
        const LockQueryPtr later = client->getLockQuery({{"later", EXCLUSIVE}}, 0);
        ASSERT_EQ(LOCKED, later->lock(""));
        ASSERT_EQ("Unlocked", unlockOne(*later));
    }
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
}

INSTANTIATE_TEST_SUITE_P(UpTo, LongNamesTest,
                         ::testing::Combine(::testing::Values(200, 600, 1000, 3000),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                    (std::get<1>(info.param) ? "WithTheDetector" : "");
                         });

// The deadlock detector on: its graph records every name too.
class CapacityWithDetectorTest : public CapacityTest {
protected:
    void SetUp() override {
        ConfigStore::set("deadlock.check_period", "1000"); // records each request, rarely searches
        CapacityTest::SetUp();
    }
    void TearDown() override {
        CapacityTest::TearDown();
        ConfigStore::set("deadlock.check_period", "0");
    }
};

TEST_F(CapacityWithDetectorTest, AClientThatFilledTheSegmentGivesBackEveryNameInOneCall) {
    int held = 0;
    std::string said;
    while ((said = lockOne(*client, tenCharacters("n", held))) == "Locked")
        ++held;
    EXPECT_NE(std::string::npos, said.find("The shared memory of the locks is full")) << said;
    ASSERT_GT(held, 10000);
    RecordProperty("names", held);
    EXPECT_NO_THROW(client->unlockAll()) << "with " << held << " names held";
    EXPECT_TRUE(client->locksDump(true).empty());
}

// A clear after each release, among thousands of names: the release of an early name (whose
// clear would renumber most of the graph) and the last release of the token (which clears every
// vertex at once) both stand, and the graph gives its memory back within a few later releases.
TEST_F(CapacityWithDetectorTest,
       WithAClearAfterEachReleaseEveryReleaseStandsAmongThousandsOfNames) {
    ConfigStore::set("deadlock.clear_period", "1");
    client.reset(); // the detector reads its periods when the segment is made
    client = createLatchKeepClient();
    baseline = client->getSizeUsedSharedMemory();
    std::vector<LockQueryPtr> queries;
    for (int i = 0; i < 6000; ++i) {
        queries.push_back(client->getLockQuery({{tenCharacters("n", i), EXCLUSIVE}}, 0));
        ASSERT_EQ(LOCKED, queries.back()->lock("")) << "name " << i;
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ("Unlocked", unlockOne(*queries[static_cast<std::size_t>(i)])) << "name " << i;
    EXPECT_NO_THROW(client->unlockAll());
    EXPECT_TRUE(client->locksDump(true).empty());
    for (int i = 0; i < 10; ++i) {
        const LockQueryPtr query = client->getLockQuery({{"later", EXCLUSIVE}}, 0);
        ASSERT_EQ(LOCKED, query->lock(""));
        ASSERT_EQ("Unlocked", unlockOne(*query));
    }
    client->unlockAll();
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
    ConfigStore::set("deadlock.clear_period", "0");
}

// Reads lines from `fd` until `count` of them came or 60 seconds passed.
std::vector<std::string> readLines(int fd, std::size_t count) {
    std::vector<std::string> lines;
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            lines.push_back(buffer.substr(0, end));
            buffer.erase(0, end + 1);
        }
    }
    return lines;
}

// Each process locks, a call each, 15 names of its own exclusively and 5 names every process
// reads, so that besides 3,000 records there are 5 with 200 holders each. All hold at once
// until the test has looked.
TEST_F(CapacityTest, TwoHundredProcessesHoldTwentyNamesEachAtOnce) {
    constexpr int kProcesses = 200;
    int report[2];
    int release[2];
    ASSERT_EQ(0, ::pipe(report));
    ASSERT_EQ(0, ::pipe(release));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            ::close(release[1]);
            std::string said;
            try {
                LatchKeepClientPtr own = createLatchKeepClient();
                for (int n = 0; n < 20 && said.empty(); ++n) {
                    const bool shared = n < 5;
                    const std::string name =
                        shared ? tenCharacters("common", n) : tenCharacters("p", p * 100 + n);
                    const std::string result =
                        lockOne(*own, name, shared ? CONCURRENT_READ : EXCLUSIVE);
                    if (result != "Locked")
                        said = name + ": " + result;
                }
                said = (said.empty() ? "ok" : said) + "\n";
                (void)!::write(report[1], said.data(), std::min<std::size_t>(said.size(), 4000));
                char ignored;
                (void)!::read(release[0], &ignored, 1); // returns when the test closes it
            } catch (const std::exception& e) {
                said = std::string(e.what()) + "\n";
                (void)!::write(report[1], said.data(), std::min<std::size_t>(said.size(), 4000));
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    ::close(report[1]);
    ::close(release[0]);
    const std::vector<std::string> lines = readLines(report[0], kProcesses);
    ::close(report[0]);
    const auto holdingAll = std::count(lines.begin(), lines.end(), "ok");
    const auto refused =
        std::find_if(lines.begin(), lines.end(), [](auto& l) { return l != "ok"; });
    EXPECT_EQ(kProcesses, holdingAll)
        << (refused == lines.end() ? "" : "first refusal: " + *refused);
    const LocksDump held = client->locksDump(true);
    EXPECT_EQ(std::size_t(kProcesses) * 15 + 5, held.size());
    EXPECT_EQ(std::size_t(kProcesses), held.at(tenCharacters("common", 4)).owners.size());
    EXPECT_EQ(std::size_t(kProcesses) + 1, client->clientsDump(true).size());

    ::close(release[1]);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(client->locksDump(true).empty());
    EXPECT_EQ(1u, client->clientsDump(true).size());
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
}

int openDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr)
            ++count;
        ::closedir(folder);
    }
    return count - 3; // ".", ".." and the folder's own
}

// Every client maps the segment itself: the open-file limit is raised to what 5,000 of them
// take (the test is skipped when the hard limit does not allow that).
TEST_F(CapacityTest, OneProcessRegistersFiveThousandClients) {
    constexpr int kClients = 5000;
    std::vector<LatchKeepClientPtr> clients;
    const int before = openDescriptors();
    for (int i = 0; i < 10; ++i)
        clients.push_back(createLatchKeepClient());
    const int each = (openDescriptors() - before + 9) / 10;
    rlimit limit{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t needed = rlim_t(openDescriptors() + each * kClients + 64);
    if (limit.rlim_cur < needed) {
        if (limit.rlim_max < needed)
            GTEST_SKIP() << kClients << " clients take " << each << " descriptors each, " << needed
                         << " in all; the hard open-file limit is " << limit.rlim_max;
        rlimit raised{needed, limit.rlim_max};
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    }
    while (clients.size() < kClients) {
        try {
            clients.push_back(createLatchKeepClient());
        } catch (const std::exception& e) {
            FAIL() << "client " << clients.size() << ": " << e.what();
        }
    }
    EXPECT_EQ(std::size_t(kClients) + 1, client->clientsDump(true).size());
    clients.clear();
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(1u, client->clientsDump(true).size());
    EXPECT_EQ(baseline, client->getSizeUsedSharedMemory());
}

} // namespace
