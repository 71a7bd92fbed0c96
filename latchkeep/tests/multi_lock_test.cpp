#include "segment_fixture.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"

#include <gtest/gtest.h>

namespace {

using NonBlockMultiLock::WakeList;

constexpr auto CR = CONCURRENT_READ;
constexpr auto CW = CONCURRENT_WRITE;
constexpr auto PR = PROTECTED_READ;
constexpr auto EX = EXCLUSIVE;
constexpr MultiLockTypes kAllTypes[] = {CR, CW, PR, EX};

// The dump's counter name of a type.
const char* counterName(MultiLockTypes type) {
    static const char* const names[] = {"CR", "CW", "read", "write"};
    return names[type];
}

const ClientInfo alice{"100_A", "token-a", 0};
const ClientInfo bob{"200_B", "token-b", 0};
const ClientInfo carol{"300_C", "token-c", 0};

class MultiLockTest : public SegmentTest {
protected:
    void SetUp() override {
        SegmentTest::SetUp();
        record = segment().construct<SharedMultiLock>(boost::interprocess::anonymous_instance)(
            allocator());
    }
    LatchKeepResult lock(const ClientInfo& c, MultiLockTypes t, bool tryOnly = false) {
        return record->lock(c, t, tryOnly);
    }
    LatchKeepResult unlock(const ClientInfo& c, MultiLockTypes t, WakeList& woken) {
        return record->unlockByType(c, t, woken);
    }
    SharedMultiLock* record = nullptr;
};

// Another token's holding (row) against a request (column): the conflict rule.
TEST_F(MultiLockTest, ConflictTableOverHeldAndRequestedPairs) {
    const bool granted[4][4] = {
        //              CR     CW     PR     EX  (requested)
        /* held CR */ {true, true, true, false},
        /* held CW */ {true, true, false, false},
        /* held PR */ {true, false, true, false},
        /* held EX */ {false, false, false, false},
    };
    for (auto held : kAllTypes) {
        for (auto requested : kAllTypes) {
            ASSERT_EQ(LOCKED, lock(alice, held));
            EXPECT_EQ(granted[held][requested] ? LOCKED : CANNOT_LOCK, lock(bob, requested, true))
                << multiLockTypeName(held) << " held, " << multiLockTypeName(requested)
                << " requested";
            WakeList woken;
            record->unlockAll(alice, woken);
            record->unlockAll(bob, woken);
            ASSERT_TRUE(record->isUnused());
        }
    }
}

// The requesting token's own holdings: covered requests need no test, its own grants
// never block it, other tokens' grants still do.
TEST_F(MultiLockTest, OwnHoldingsCoverOrUpgradeButOthersStillBlock) {
    struct Case {
        MultiLockTypes own;
        MultiLockTypes requested;
        bool otherHolds;
        MultiLockTypes other;
        LatchKeepResult expected;
    } cases[] = {
        {EX, PR, false, CR, LOCKED},     // exclusive covers every type
        {EX, EX, false, CR, LOCKED},     // a second grant of the same type
        {PR, EX, false, CR, LOCKED},     // upgrade: nobody else holds anything
        {PR, EX, true, PR, CANNOT_LOCK}, // upgrade blocked by another reader
        {PR, CR, true, PR, LOCKED},      // covered
        {CW, CR, true, CW, LOCKED},      // covered
        {CR, CW, true, PR, CANNOT_LOCK}, // not covered, blocked by the other's protected read
        {CW, PR, true, CW, CANNOT_LOCK}, // not covered, blocked by the other's concurrent write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(multiLockTypeName(c.own)) + " -> " +
                     multiLockTypeName(c.requested));
        ASSERT_EQ(LOCKED, lock(alice, c.own));
        if (c.otherHolds) {
            ASSERT_EQ(LOCKED, lock(bob, c.other));
        }
        EXPECT_EQ(c.expected, lock(alice, c.requested, true));
        const auto owners = record->dump().owners;
        if (c.expected == LOCKED) {
            EXPECT_EQ(c.own == c.requested ? 2 : 1,
                      owners.at("token-a").at(counterName(c.requested)));
        }
        WakeList woken;
        record->unlockAll(alice, woken);
        record->unlockAll(bob, woken);
    }
}

TEST_F(MultiLockTest, RefusedClientsWaitUntilAReleaseLetsThemThrough) {
    ASSERT_EQ(LOCKED, lock(alice, EX));
    ASSERT_EQ(LOCKED, lock(alice, EX));
    EXPECT_EQ(CANNOT_LOCK, lock(carol, PR));
    EXPECT_EQ(CANNOT_LOCK, lock(carol, EX));     // keeps its first type
    EXPECT_EQ(CANNOT_LOCK, lock(bob, CR, true)); // a try registers nothing
    EXPECT_EQ(CANNOT_LOCK, lock(bob, CW));
    EXPECT_EQ(1, record->waiting()[PR]);
    EXPECT_EQ(1, record->waiting()[CW]);
    EXPECT_EQ(0, record->waiting()[EX]);
    EXPECT_EQ(NonBlockMultiLock::ROLE_WAITS, record->getLockRole(carol, PR));
    EXPECT_EQ(NonBlockMultiLock::ROLE_NONE, record->getLockRole(carol, EX));
    EXPECT_EQ(NonBlockMultiLock::ROLE_HOLDS, record->getLockRole(alice, EX));

    WakeList woken;
    EXPECT_EQ(NOT_LOCKED, unlock(bob, CW, woken)); // holds nothing: wakes nobody
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(NOT_LOCKED, record->unlockAll(bob, woken));
    EXPECT_TRUE(woken.empty());

    // The first of two grants: still held, so nobody is let through.
    EXPECT_EQ(UNLOCKED, unlock(alice, EX, woken));
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(1, record->granted()[EX]);
    EXPECT_EQ(1, record->waiting()[PR]);

    // The last: each waiter would be granted on its own, so all are woken, in id order.
    EXPECT_EQ(UNLOCKED, unlock(alice, EX, woken));
    EXPECT_EQ((WakeList{"200_B", "300_C"}), woken);
    EXPECT_TRUE(record->isUnused());
}

// A waiter stays asleep while another token's holding still blocks it; its own holdings
// never do (an upgrade is let through when the other readers have gone).
TEST_F(MultiLockTest, AReleaseWakesOnlyTheWaitersItLetsThrough) {
    ASSERT_EQ(LOCKED, lock(alice, PR));
    ASSERT_EQ(LOCKED, lock(bob, PR));
    ASSERT_EQ(LOCKED, lock(carol, PR));
    EXPECT_EQ(CANNOT_LOCK, lock(bob, EX)); // bob upgrades

    WakeList woken;
    EXPECT_EQ(UNLOCKED, unlock(alice, PR, woken));
    EXPECT_TRUE(woken.empty()); // carol's read still blocks bob
    EXPECT_EQ(NonBlockMultiLock::ROLE_WAITS, record->getLockRole(bob, EX));
    EXPECT_EQ(UNLOCKED, unlock(carol, PR, woken));
    EXPECT_EQ(WakeList{"200_B"}, woken); // only bob's own read is left
    EXPECT_EQ(LOCKED, lock(bob, EX));
}

TEST_F(MultiLockTest, StateAndDumpShowHoldingsByToken) {
    ASSERT_EQ(LOCKED, lock(alice, EX));
    ASSERT_EQ(LOCKED, lock(alice, EX));
    EXPECT_EQ(LOCKED_ON_WRITE, record->getState(alice));
    ASSERT_EQ(LOCKED, lock(alice, PR));
    EXPECT_EQ(LOCKED_ON_READ, record->getState(alice));
    EXPECT_EQ(NOT_LOCKED, record->getState(bob));
    ASSERT_EQ(CANNOT_LOCK, lock(bob, CR));

    const ResourceDump dump = record->dump();
    const std::map<std::string, std::int32_t> expected{
        {"read", 1}, {"write", 2}, {"CR", 0}, {"CW", 0}};
    EXPECT_EQ(expected, dump.state);
    EXPECT_EQ(expected, dump.owners.at("token-a"));
    EXPECT_EQ(1u, dump.owners.size());
    EXPECT_EQ(std::vector<std::string>{"200_B"}, dump.awaiting);

    std::vector<std::string> holders;
    record->getHolders(holders, CR);
    EXPECT_EQ(std::vector<std::string>{"token-a"}, holders);
}

TEST_F(MultiLockTest, ConcurrentHoldingsAloneReadAsNotLocked) {
    ASSERT_EQ(LOCKED, lock(alice, CW));
    ASSERT_EQ(LOCKED, lock(bob, CR)); // concurrent read passes concurrent write
    EXPECT_EQ(NOT_LOCKED, record->getState(alice));
    EXPECT_EQ(CANNOT_LOCK, lock(carol, PR));
}

// Two processes on one record in the segment: the refusal, the wake list and the grant
// after the release cross the process boundary.
TEST_F(MultiLockTest, ProcessesShareOneRecordAndItsWaiters) {
    HelperProcess holder({"lock", "shared-res", "token-h", "900_H", "3"});
    ASSERT_EQ("Locked", holder.readLine());

    SharedMultiLock* shared =
        segment().find_or_construct<SharedMultiLock>("shared-res")(allocator());
    EXPECT_EQ(CANNOT_LOCK, shared->lock(alice, PR, false));

    holder.writeLine("unlock 3");
    EXPECT_EQ("Unlocked woken=100_A,", holder.readLine());
    EXPECT_EQ(LOCKED, shared->lock(alice, PR, false));
    holder.writeLine("exit");
    EXPECT_EQ(0, holder.wait());
}

} // namespace
