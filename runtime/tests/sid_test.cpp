// SIDs, account names and token queries against the stand-in store's tokens and accounts.
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/security.h"
#include "platform/security_store.h"
#include "runtime/run_time_errors.h"
#include "runtime/sid.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace platform::security;
using RunTime::Sid;

namespace {

// Resetting the store after each test keeps tokens, accounts and queued call failures from one
// test out of the next.
class SidTest : public ::testing::Test {
protected:
    void TearDown() override { resetStore(); }

    // Builds a token from a SID string, its groups and optional privileges; the owner is left as
    // default.
    static TokenDescription token(const wchar_t* user, std::vector<TokenDescription::Group> groups,
                                  std::vector<TokenDescription::Privilege> privileges = {}) {
        TokenDescription description;
        description.user = sidFromString(user);
        description.groups = std::move(groups);
        description.privileges = std::move(privileges);
        return description;
    }
    // Groups are enabled unless the caller gives other attributes.
    static TokenDescription::Group group(const wchar_t* sid, DWORD attributes = SE_GROUP_ENABLED) {
        return {sidFromString(sid), attributes};
    }
};

// Compares SIDs through their string form.
std::wstring text(const Sid& sid) {
    return RunTime::sidToString(sid.get());
}

} // namespace

TEST_F(SidTest, WellKnownSids) {
    EXPECT_EQ(text(Sid::administrators()), L"S-1-5-32-544");
    EXPECT_EQ(text(Sid::users()), L"S-1-5-32-545");
    EXPECT_EQ(text(Sid::guests()), L"S-1-5-32-546");
    EXPECT_EQ(text(Sid::localSystem()), L"S-1-5-18");
    EXPECT_EQ(text(Sid::everyone()), L"S-1-1-0");
    Sid system = Sid::localSystem();
    // The full name is the domain and the account name joined by a backslash.
    EXPECT_EQ(system.fullName(), L"NT AUTHORITY\\SYSTEM");
}

TEST_F(SidTest, AssignReplacesTheSidAndForgetsTheName) {
    Sid sid = Sid::localSystem();
    EXPECT_EQ(sid.name(), L"SYSTEM");
    sid.assign(Sid::administrators().get());
    // assign drops the earlier lookup, so use reads unknown. The next name() looks the new SID up
    // afresh and finds Administrators in BUILTIN.
    EXPECT_EQ(sid.use(), SidTypeUnknown);
    EXPECT_EQ(sid.name(), L"Administrators");
    EXPECT_EQ(sid.domain(), L"BUILTIN");
    // A null SID leaves the object empty instead of throwing.
    sid.assign(nullptr);
    EXPECT_TRUE(sid.empty());
    BYTE invalid[12] = {9, 1};
    try {
        sid.assign(invalid);
        FAIL();
    } catch (const std::runtime_error& e) {
        // Invalid bytes raise runtime_error whose text carries code 1337 and its system text.
        EXPECT_STREQ(e.what(), "Invalid sid: (1337) The security ID structure is invalid.");
    }
}

TEST_F(SidTest, NamesAreLookedUpOnceAndLongNamesFit) {
    auto long_ = sidFromString(L"S-1-5-21-7-7-7-500");
    addAccount(long_, L"A-DOMAIN-NAME-LONGER-THAN-THIRTY-TWO",
               L"an-account-name-of-forty-characters-long", SidTypeUser);
    // The domain and account names are longer than 32 and 40 characters, and both come back whole.
    Sid sid(long_.data());
    EXPECT_TRUE(sid.isMapped());
    EXPECT_EQ(sid.name(), L"an-account-name-of-forty-characters-long");
    // Counted after name(), so the domain read that follows must be served from that same lookup.
    const unsigned lookups = callCount(Call::LookupAccountSid);
    EXPECT_EQ(sid.domain(), L"A-DOMAIN-NAME-LONGER-THAN-THIRTY-TWO");
    EXPECT_EQ(callCount(Call::LookupAccountSid), lookups);
    EXPECT_EQ(sid.use(), SidTypeUser);
}

TEST_F(SidTest, AnUnknownAccountIsShownByItsSidAndItsLookupFailsAsNoneMapped) {
    auto deleted = sidFromString(L"S-1-5-21-1-2-3-1013");
    Sid sid(deleted.data());
    // The SID is in no account table, so fullName falls back to the string form while name()
    // throws NoneMappedException.
    EXPECT_FALSE(sid.isMapped());
    EXPECT_EQ(sid.fullName(), L"S-1-5-21-1-2-3-1013");
    EXPECT_THROW(sid.name(), RunTime::NoneMappedException);
    // Any other lookup failure is reported as none mapped as well.
    Sid system = Sid::localSystem();
    failNext(Call::LookupAccountSid, ERROR_ACCESS_DENIED);
    EXPECT_THROW(system.lookupName(nullptr), RunTime::NoneMappedException);
}

TEST_F(SidTest, TokenOwnerAndUserFollowTheThreadWhileItImpersonates) {
    // The process token names Administrators as owner, distinct from its user.
    TokenDescription process = token(L"S-1-5-21-1-2-3-1001", {group(L"S-1-5-32-545")});
    process.owner = sidFromString(L"S-1-5-32-544");
    setProcessToken(process);
    EXPECT_EQ(text(Sid::fromTokenOwner(GetCurrentProcess())), L"S-1-5-32-544");
    EXPECT_EQ(text(Sid::fromTokenUser(GetCurrentProcess())), L"S-1-5-21-1-2-3-1001");

    setThreadToken(token(L"S-1-5-21-1-2-3-2002", {}));
    // The thread token sets no owner, and the owner reported is its user.
    EXPECT_EQ(text(Sid::fromTokenOwner(GetCurrentProcess())), L"S-1-5-21-1-2-3-2002");
    std::wstring otherThread;
    std::thread([&] { otherThread = text(Sid::fromTokenOwner(GetCurrentProcess())); }).join();
    // The impersonation is per thread: another thread still sees the process owner.
    EXPECT_EQ(otherThread, L"S-1-5-32-544");
    revertThreadToken();

    // Even with no thread token in place, the thread token is tried first, and an access-denied
    // refusal there raises instead of falling back to the process token.
    failNext(Call::OpenThreadToken, ERROR_ACCESS_DENIED);
    EXPECT_THROW(Sid::fromTokenUser(GetCurrentProcess()), RunTime::AccessDeniedException);
    failNext(Call::GetTokenInformation, ERROR_INVALID_HANDLE);
    EXPECT_THROW(Sid::fromTokenUser(GetCurrentProcess()), RunTime::InvalidHandleException);
}

TEST_F(SidTest, GroupLevelAndAdministratorMembership) {
    const DWORD denyOnly = SE_GROUP_USE_FOR_DENY_ONLY;
    // Administrators rank 0, Users 1 and Guests 2, and the lowest rank among the groups wins. A
    // token with none of these gets 1.
    struct Case {
        std::vector<TokenDescription::Group> groups;
        int level;
        bool administrator;
    } cases[] = {
        {{group(L"S-1-5-32-544"), group(L"S-1-5-32-545")}, 0, true},
        {{group(L"S-1-5-32-544", denyOnly)}, 0, false},
        {{group(L"S-1-5-32-546"), group(L"S-1-5-32-545")}, 1, false},
        {{group(L"S-1-5-32-546")}, 2, false},
        {{group(L"S-1-1-0")}, 1, false},
        {{}, 1, false},
    };
    for (const Case& c : cases) {
        setProcessToken(token(L"S-1-5-21-1-2-3-1001", c.groups));
        // The group count in the message tells which row failed.
        EXPECT_EQ(RunTime::tokenGroupLevel(nullptr), c.level) << c.groups.size();
        EXPECT_EQ(RunTime::isAdministratorToken(nullptr), c.administrator) << c.groups.size();
    }
    // More groups than the first 256-byte buffer holds.
    std::vector<TokenDescription::Group> many;
    // Forty domain SIDs come before Guests, so reaching level 2 means reading a group list that
    // needs a larger buffer.
    for (int i = 0; i < 40; ++i)
        many.push_back(group((L"S-1-5-21-9-9-9-" + std::to_wstring(i)).c_str()));
    many.push_back(group(L"S-1-5-32-546"));
    setProcessToken(token(L"S-1-5-21-1-2-3-1001", many));
    EXPECT_EQ(RunTime::tokenGroupLevel(nullptr), 2);
    EXPECT_EQ(RunTime::currentTokenGroups(GetCurrentProcess())->GroupCount, 41u);
}

TEST_F(SidTest, PrivilegesHeldEnabledOrNot) {
    // The privilege is held but not enabled, and that counts as held.
    setProcessToken(token(L"S-1-5-21-1-2-3-1001", {}, {{L"SeTakeOwnershipPrivilege", false}}));
    EXPECT_TRUE(RunTime::hasPrivilege(L"SeTakeOwnershipPrivilege"));
    EXPECT_FALSE(RunTime::hasPrivilege(L"SeDebugPrivilege"));
    EXPECT_NO_THROW(RunTime::enablePrivilege(L"SeTakeOwnershipPrivilege"));
    try {
        // Enabling a privilege the token lacks fails with 1300, while an unknown name fails
        // earlier, during the lookup, with 1313.
        RunTime::enablePrivilege(L"SeDebugPrivilege");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to adjust privilege (SeDebugPrivilege): (1300) Not all "
                               "privileges or groups referenced are assigned to the caller.");
    }
    try {
        RunTime::hasPrivilege(L"SeMadeUpPrivilege");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The privilege (SeMadeUpPrivilege) is not found: (1313) A "
                               "specified privilege does not exist.");
    }
}

TEST_F(SidTest, TheProcessTokenComesFromTheProcessCredentials) {
    // With no token set after the reset, the process token mirrors the effective uid. That gives
    // S-1-22-1-<uid> in domain Unix User, and uid 0 counts as administrator and holds
    // SeTakeOwnershipPrivilege.
    Sid user = Sid::fromTokenUser(GetCurrentProcess());
    EXPECT_EQ(text(user), L"S-1-22-1-" + std::to_wstring(geteuid()));
    EXPECT_EQ(user.domain(), L"Unix User");
    EXPECT_EQ(RunTime::isAdministratorToken(nullptr), geteuid() == 0);
    EXPECT_EQ(RunTime::hasPrivilege(L"SeTakeOwnershipPrivilege"), geteuid() == 0);
}

// Each refused token call says what was being done, with the system's code.
TEST_F(SidTest, RefusedTokenCallsSayWhatFailed) {
    // Taking the owner opens the thread token and then the process token, so each refusal yields a
    // different message.
    const auto owner = [] { Sid::fromTokenOwner(GetCurrentProcess()); };
    struct Case {
        std::optional<Call> refused;
        DWORD code;
        std::function<void()> action;
        const char* text;
    } cases[] = {
        {Call::OpenThreadToken, ERROR_ACCESS_DENIED, owner,
         "Unable to open a thread token: (5) Access is denied."},
        {Call::OpenProcessToken, ERROR_ACCESS_DENIED, owner,
         "Unable to open a process token: (5) Access is denied."},
        {Call::GetTokenInformation, ERROR_INVALID_HANDLE,
         [] { RunTime::currentTokenGroups(GetCurrentProcess()); },
         "Unable to get token information: (6) The handle is invalid."},
        {Call::GetTokenInformation, ERROR_INVALID_HANDLE,
         [] { RunTime::hasPrivilege(L"SeDebugPrivilege"); },
         "Unable to get token privileges: (6) The handle is invalid."},
        {Call::OpenProcessToken, ERROR_ACCESS_DENIED,
         [] { RunTime::enablePrivilege(L"SeDebugPrivilege"); },
         "Unable to open a process token: (5) Access is denied."},
        {std::nullopt, 0, [] { RunTime::enablePrivilege(L"SeMadeUpPrivilege"); },
         "Unable to find privilege (SeMadeUpPrivilege): (1313) A specified privilege does not "
         "exist."},
    };
    for (const Case& c : cases) {
        // Reset per row, so a failure queued but not consumed by one row cannot hit the next.
        resetStore();
        if (c.refused)
            failNext(*c.refused, c.code);
        try {
            c.action();
            // Reached only if no exception was raised; ADD_FAILURE lets the remaining rows still
            // run.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}
