/*
 * Checks how describeCurrentException turns whatever a module method threw into a PHP exception
 * class and message. Each Thrown holds a throwing callable; describe runs it and calls
 * describeCurrentException inside the catch-all, so the exception is the current one. The table
 * pairs a method and a Thrown with the PHP class it must give. The second test checks the message
 * text for a few pairs.
 */
#include "exception_chain.h"

#include "lm_lib/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

namespace {

using C = PhpExceptionClass;
using M = ModuleMethod;

// A label that names the case in failure output, and a callable that throws exactly one kind of
// exception.
struct Thrown {
    const char* label;
    std::function<void()> raise;
};

const Thrown kLatchKeep{"LatchKeep", [] { throw LatchKeepException("base"); }};
const Thrown kConfiguration{"Configuration", [] { throw ConfigurationException("cfg"); }};
const Thrown kDeadlock{"Deadlock", [] { throw DeadlockException("cycle"); }};
const Thrown kNoSuchToken{"NoSuchToken",
                          [] { throw NoSuchTokenException("Cannot set nonexistent token t"); }};
const Thrown kUnknownClientId{"UnknownClientId",
                              [] { throw UnknownClientIdException("Not registered client 1_2"); }};
const Thrown kConnection{"Connection", [] { throw ConnectionException("conn"); }};
// std::bad_alloc is the standard exception used here, so the expected message below is its what()
// text.
const Thrown kStandard{"Standard", [] { throw std::bad_alloc(); }};
// An int derives from no exception class, so it can only be caught by the final catch-all of a
// chain.
const Thrown kOther{"Other", [] { throw 42; }};

PhpError describe(M method, const Thrown& thrown) {
    try {
        thrown.raise();
    } catch (...) {
        return describeCurrentException(method);
    }
    // Reached only when raise returns without throwing; every Thrown here throws.
    return {C::Exception, "nothing thrown"};
}

struct Case {
    M method;
    // A reference into the namespace-scope Thrown constants, which live as long as the table.
    const Thrown& thrown;
    C expected;
};

// Own handlers first, in their order; anything an own handler does not catch falls to the
// common tail (standard exception -> Exception, or UnknownError in lock and resultToString).
const Case kCases[] = {
    {M::ClientConstruct, kConfiguration, C::ConfigurationException},
    {M::ClientConstruct, kConnection, C::ConnectionException},
    {M::ClientConstruct, kDeadlock, C::LatchKeepException},
    {M::ClientConstruct, kStandard, C::Exception},
    {M::ClientUnlockAll, kConfiguration, C::LatchKeepException},
    {M::ClientSetToken, kNoSuchToken, C::NoSuchTokenException},
    {M::ClientSetToken, kLatchKeep, C::LatchKeepException},
    {M::ClientGetToken, kNoSuchToken, C::LatchKeepException},
    {M::ClientCreateToken, kConnection, C::ConnectionException},
    {M::ClientGetLockQuery, kLatchKeep, C::Exception},
    {M::ClientGetSizeUsedSharedMemory, kDeadlock, C::Exception},
    {M::ClientClientsDump, kConfiguration, C::Exception},
    {M::ClientLocksDump, kUnknownClientId, C::Exception},
    {M::QueryLock, kDeadlock, C::DeadlockException},
    {M::QueryLock, kUnknownClientId, C::UnknownClientIdException},
    {M::QueryLock, kConnection, C::ConnectionException},
    {M::QueryLock, kNoSuchToken, C::LatchKeepException},
    {M::QueryLock, kStandard, C::UnknownError},
    {M::QueryTryLock, kDeadlock, C::DeadlockException},
    {M::QueryTryLock, kUnknownClientId, C::LatchKeepException},
    {M::QueryTryLock, kStandard, C::Exception},
    {M::QueryUnlock, kDeadlock, C::LatchKeepException},
    {M::QueryTypeToString, kStandard, C::Exception},
    {M::LockResultToString, kStandard, C::UnknownError},
    {M::LockResultToString, kLatchKeep, C::UnknownError},
    {M::ClientMemoryClear, kLatchKeep, C::Exception},
    {M::ClientGetToken, kOther, C::UnknownError},
    {M::QueryLock, kOther, C::UnknownError},
};

// The method number and the label in the failure output identify the row, because the loop keeps
// going after a mismatch.
TEST(ExceptionChain, EachMethodMapsEachExceptionToItsPhpClass) {
    for (const Case& c : kCases) {
        const PhpError error = describe(c.method, c.thrown);
        EXPECT_EQ(c.expected, error.phpClass)
            << "method " << static_cast<int>(c.method) << ", " << c.thrown.label;
    }
}

// For the module's own exceptions, the expected text is "[LatchKeepException] " followed by the
// constructor's message. This holds even when the class chosen differs, as with NoSuchToken in
// setToken. A standard exception gives its what() text, and an int gives "Unknown error".
TEST(ExceptionChain, MessagesAreTheExceptionTextUnchanged) {
    EXPECT_EQ("[LatchKeepException] Cannot set nonexistent token t",
              describe(M::ClientSetToken, kNoSuchToken).message);
    EXPECT_EQ("[LatchKeepException] base", describe(M::ClientGetLockQuery, kLatchKeep).message);
    EXPECT_EQ("std::bad_alloc", describe(M::QueryLock, kStandard).message);
    EXPECT_EQ("Unknown error", describe(M::ClientUnlockAll, kOther).message);
}

} // namespace
