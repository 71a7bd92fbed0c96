/*
 * Checks the texts the library gives for result codes and lock types, the prefix that exceptions
 * of its family put before their message, and the order a LockRequestSet keeps its entries in. The
 * three tests share no state.
 */
#include "lm_lib/binding_services.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/lock_types.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <string>

TEST(Vocabulary, ResultAndTypeTextsCoverEveryValueAndFallBack) {
    const char* const results[] = {
        "Available",   "Locked on read", "Locked on write", "Locked",   "Already locked",
        "Cannot lock", "Unlocked",       "Not locked",      "Deadlock", "Invalid query"};
    // The table's position is the value, so resultName(3) must give "Locked"; moving a result in
    // its enum shows up here.
    for (std::uint32_t value = 0; value < 10; ++value)
        EXPECT_STREQ(results[value], resultName(value));
    // Both the value just past the last one and the largest 32-bit value get the same fallback.
    EXPECT_STREQ("Undefined", resultName(10));
    EXPECT_STREQ("Undefined", resultName(0xFFFFFFFFu));
    EXPECT_EQ(7u, NOT_LOCKED);
    EXPECT_EQ(8u, DEADLOCK);

    EXPECT_STREQ("concurrent read", multiLockTypeName(CONCURRENT_READ));
    EXPECT_STREQ("concurrent write", multiLockTypeName(CONCURRENT_WRITE));
    EXPECT_STREQ("protected read", multiLockTypeName(PROTECTED_READ));
    EXPECT_STREQ("exclusive", multiLockTypeName(EXCLUSIVE));
    // A value outside the four named types gets a lower-case fallback, unlike resultName's
    // capitalised one.
    EXPECT_STREQ("undefined", multiLockTypeName(static_cast<MultiLockTypes>(4)));
}

TEST(Vocabulary, EveryExceptionOfTheFamilyCarriesThePrefix) {
    EXPECT_STREQ("[LatchKeepException] boom", LatchKeepException("boom").what());
    EXPECT_STREQ("[LatchKeepException] boom", ConfigurationException("boom").what());
    // An empty message still keeps the prefix and its trailing space.
    EXPECT_STREQ("[LatchKeepException] ", DeadlockException("").what());
    EXPECT_EQ("[LatchKeepException] Cannot set nonexistent token x",
              tovix::test::raisedMessage<LatchKeepException>(
                  [] { throw NoSuchTokenException("Cannot set nonexistent token x"); }));
    const UnknownClientIdException original("Not registered client 1_2");
    const UnknownClientIdException copy = original;
    EXPECT_STREQ(original.what(), copy.what());
}

TEST(Vocabulary, RequestSetKeepsOneNameWithSeveralTypesInTypeOrder) {
    // Two entries for "a" with different types both stay, so the set tells entries apart by type
    // as well as by name.
    LockRequestSet set{{"a", EXCLUSIVE}, {"a", PROTECTED_READ}, {"B", CONCURRENT_READ}};
    ASSERT_EQ(3u, set.size());
    auto it = set.begin();
    EXPECT_EQ(LockRequest("B", CONCURRENT_READ), *it++); // byte order: 'B' < 'a'
    EXPECT_EQ(LockRequest("a", PROTECTED_READ), *it++);
    EXPECT_EQ(LockRequest("a", EXCLUSIVE), *it);
}
