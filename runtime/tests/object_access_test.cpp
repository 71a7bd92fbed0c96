// Granting the window station and desktop, and taking a file over, on the stand-in store.
#include "acl_rows.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "runtime/log_manager.h"
#include "runtime/object_access.h"
#include "runtime/run_time_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace acltest;
using namespace platform::security;

namespace {

// Delays the code under test asked for, in order; recordSleep replaces the real sleep so the retry
// tests finish at once and can count the waits.
std::vector<DWORD> g_sleeps;
void recordSleep(DWORD ms) {
    g_sleeps.push_back(ms);
}

struct InfoLines : ILogHandler {
    std::vector<std::wstring> lines;
    void handle(LogLevel level, const std::wstring& text) override {
        if (level == LogLevel::Info)
            lines.push_back(text);
    }
};

class ObjectAccessTest : public ::testing::Test {
protected:
    // Opens the real "WinSta0" station and "Default" desktop with WRITE_DAC and READ_CONTROL, the
    // rights needed to read and replace their DACLs, and registers the user so messages can name
    // the account.
    void SetUp() override {
        g_sleeps.clear();
        previousSleep_ = RunTime::setWindowStationRetrySleep(recordSleep);
        station_.handle = OpenWindowStationW(L"WinSta0", FALSE, WRITE_DAC | READ_CONTROL);
        station_.name = L"WinSta0";
        desktop_.handle = OpenDesktopW(L"Default", 0, FALSE, WRITE_DAC | READ_CONTROL);
        ASSERT_NE(station_.handle, nullptr);
        ASSERT_NE(desktop_.handle, nullptr);
        user_ = sidFromString(kUser);
        addAccount(user_, L"PANEL", L"client1", SidTypeUser);
    }
    // Undoes SetUp: closes both handles, puts back the previous retry sleep and resets the account
    // store.
    void TearDown() override {
        CloseWindowStation(station_.handle);
        CloseDesktop(desktop_.handle);
        RunTime::setWindowStationRetrySleep(previousSleep_);
        resetStore();
    }

    // aclBytes turns the rows into a binary ACL; the ASSERT stops the test if the DACL cannot be
    // set.
    void setDacl(HANDLE object, const std::vector<Row>& rows) {
        auto bytes = aclBytes(rows);
        ASSERT_EQ(SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, reinterpret_cast<PACL>(bytes.data()), nullptr),
                  ERROR_SUCCESS);
    }
    // The DACL pointer points into the descriptor sd, so the rows have to be copied out before
    // LocalFree releases it.
    std::vector<Row> daclOf(HANDLE object) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_EQ(GetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &sd),
                  ERROR_SUCCESS);
        auto rows = rowsOf(dacl);
        LocalFree(sd);
        return rows;
    }

    RunTime::RetrySleep previousSleep_ = nullptr;
    RunTime::WindowStationHolder station_;
    RunTime::DesktopHolder desktop_;
    SidBytes user_;
};

} // namespace

TEST_F(ObjectAccessTest, AnAllowWithFullRightsLeavesTheStationAloneAndSaysWhy) {
    InfoLines info;
    // The user already holds GENERIC_ALL through an allow entry.
    setDacl(station_.handle, {{A, 0, GENERIC_ALL, kUser}});
    RunTime::allowOnWindowStation(station_, user_.data());
    // A DACL that already grants full access is not rewritten, and exactly one Info line explains
    // why.
    EXPECT_EQ(daclOf(station_.handle), (std::vector<Row>{{A, 0, GENERIC_ALL, kUser}}));
    ASSERT_EQ(info.lines.size(), 1u);
    EXPECT_EQ(info.lines[0], L"Winstation already has required access for user PANEL\\client1");
}

TEST_F(ObjectAccessTest, PartialRightsOrADenyGetAFullAllowAdded) {
    // Each case gives a DACL before and after granting access to the user.
    struct Case {
        std::vector<Row> before;
        std::vector<Row> after;
    } cases[] = {
        // The nine station rights without the standard ones are not full access.
        {{{A, 0, 0x37F, kUser}}, {{A, 0, 0xF037F, kUser}, {A, 0, 0x37F, kUser}}},
        // A deny of everything takes access away; it is not access already present.
        {{{D, 0, 0xF037F, kUser}}, {{D, 0, 0xF037F, kUser}, {A, 0, 0xF037F, kUser}}},
        {{{A, 0, GENERIC_ALL, kOther}}, {{A, 0, 0xF037F, kUser}, {A, 0, GENERIC_ALL, kOther}}},
    };
    // The same station is reused for every case; setDacl replaces the whole DACL each time, so no
    // case depends on the one before.
    for (const Case& c : cases) {
        setDacl(station_.handle, c.before);
        RunTime::allowOnWindowStation(station_, user_.data());
        // Across the three cases, the added allow goes after any deny entry and ahead of any
        // existing allow entry. An allow for a different SID does not count as the user's access.
        EXPECT_EQ(daclOf(station_.handle), c.after) << c.before.front();
    }
}

TEST_F(ObjectAccessTest, AnUnreadableStationIsTriedSixTimesAndADesktopOnce) {
    // Makes the next six reads of the station's security fail with access denied.
    failNext(Call::GetSecurityInfo, ERROR_ACCESS_DENIED, 6);
    try {
        RunTime::allowOnWindowStation(station_, user_.data());
        FAIL();
    } catch (const RunTime::AccessDeniedException& e) {
        EXPECT_STREQ(e.what(),
                     "Unable to get a winstation (WinSta0) security: (5) Access is denied.");
    }
    // Each of the six failed attempts waits 200 ms before the error comes out.
    EXPECT_EQ(g_sleeps, std::vector<DWORD>(6, 200));

    // Five failures and a success: the sixth attempt goes through.
    g_sleeps.clear();
    // With five failures, the sixth read succeeds and the grant completes after five waits.
    failNext(Call::GetSecurityInfo, ERROR_ACCESS_DENIED, 5);
    RunTime::allowOnWindowStation(station_, user_.data());
    EXPECT_EQ(g_sleeps.size(), 5u);

    g_sleeps.clear();
    // A desktop read that fails is reported at once, as InvalidHandleException for this code.
    failNext(Call::GetSecurityInfo, ERROR_INVALID_HANDLE, 1);
    try {
        RunTime::allowOnDesktop(desktop_, user_.data());
        FAIL();
    } catch (const RunTime::InvalidHandleException& e) {
        EXPECT_STREQ(e.what(), "Unable to get a desktop security: (6) The handle is invalid.");
    }
    // Desktop reads are not retried, so no waits are recorded.
    EXPECT_TRUE(g_sleeps.empty());

    failNext(Call::SetSecurityInfo, ERROR_ACCESS_DENIED, 1);
    // A refused write on the desktop comes out as AccessDeniedException.
    EXPECT_THROW(RunTime::allowOnDesktop(desktop_, user_.data()), RunTime::AccessDeniedException);
}

TEST_F(ObjectAccessTest, ADesktopWithANullDaclKeepsEveryoneAndGainsTheUser) {
    // A null DACL grants everyone all access, which is why the grant has to keep that access for
    // Everyone.
    ASSERT_EQ(SetSecurityInfo(desktop_.handle, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RunTime::allowOnDesktop(desktop_, user_.data());
    // The user's allow comes first, then Everyone with GENERIC_ALL and object and container
    // inheritance, so nobody loses access when the null DACL is replaced.
    EXPECT_EQ(daclOf(desktop_.handle),
              (std::vector<Row>{{A, 0, 0xF01FF, kUser}, {A, OI | CI, GENERIC_ALL, kEveryone}}));
}

// A refused write leaves the DACL as it was; access already there is said, per object kind.
TEST_F(ObjectAccessTest, RefusedWritesAndPresentAccessAreReportedPerObject) {
    struct Case {
        bool station;
        const char* refused;
        const wchar_t* present;
    } cases[] = {
        {true, "Unable to set a winstation (WinSta0) security: (5) Access is denied.",
         L"Winstation already has required access for user PANEL\\client1"},
        {false, "Unable to set a desktop security: (5) Access is denied.",
         L"Desktop already has required access for user PANEL\\client1"},
    };
    for (const Case& c : cases) {
        // The same steps run on the station and on the desktop; only the handle, the grant call
        // and the expected texts differ.
        HANDLE object = c.station ? station_.handle : desktop_.handle;
        const auto grant = [&] {
            if (c.station)
                RunTime::allowOnWindowStation(station_, user_.data());
            else
                RunTime::allowOnDesktop(desktop_, user_.data());
        };
        // GENERIC_READ is not full access, so the grant has to write.
        setDacl(object, {{A, 0, GENERIC_READ, kUser}});
        // Only the next write is refused.
        failNext(Call::SetSecurityInfo, ERROR_ACCESS_DENIED, 1);
        try {
            grant();
            ADD_FAILURE() << c.refused;
        } catch (const RunTime::AccessDeniedException& e) {
            EXPECT_STREQ(e.what(), c.refused);
        }
        // The refused write left the DACL exactly as it was.
        EXPECT_EQ(daclOf(object), (std::vector<Row>{{A, 0, GENERIC_READ, kUser}}));

        // The recorder is created inside the loop, so it only holds the line for this object kind.
        InfoLines info;
        setDacl(object, {{A, 0, GENERIC_ALL, kUser}});
        grant();
        // With full access already there, the message names the object kind and the account.
        EXPECT_EQ(info.lines, std::vector<std::wstring>{c.present});
    }
}

class FileTakeOverTest : public ::testing::Test {
protected:
    // Creates a one-byte file in a fresh temporary folder and sets a process token whose user is
    // kUser, in the Users and Everyone groups, with no privileges.
    void SetUp() override {
        char pattern[] = "/tmp/tovix-take-over-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/locked.txt";
        std::ofstream(path_) << "x";
        wpath_ = std::wstring(path_.begin(), path_.end());
        TokenDescription token;
        token.user = sidFromString(kUser);
        token.groups = {{sidFromString(kUsers)}, {sidFromString(kEveryone)}};
        setProcessToken(token);
        addAccount(token.user, L"PANEL", L"client1", SidTypeUser);
    }
    // The store is reset before the folder is removed, and the folder goes with everything in it.
    void TearDown() override {
        resetStore();
        std::filesystem::remove_all(dir_);
    }
    // Sets the file's owner and DACL together, so each test chooses both before acting.
    void setFile(const wchar_t* owner, const std::vector<Row>& rows) {
        ObjectSecurity security;
        security.owner = sidFromString(owner);
        security.dacl = aclBytes(rows, 0);
        setFileSecurity(path_, security);
    }

    std::string dir_;
    std::string path_;
    std::wstring wpath_;
};

TEST_F(FileTakeOverTest, TheNewDaclDropsTheDenyAndTheDeletedAccountAndGrantsOwnerAndSystem) {
    // No account is added for this SID, so its name cannot be looked up.
    const wchar_t* deleted = L"S-1-5-21-1-2-3-1013";
    // The file starts with a deny of DELETE for its owner, an allow for the unnamed SID and an
    // inherited read for Users.
    setFile(
        kUser,
        {{D, 0, DELETE, kUser}, {A, 0, FILE_GENERIC_READ, deleted}, {A, I, GENERIC_READ, kUsers}});
    // The deny holds before the take-over.
    ASSERT_EQ(checkFileAccess(path_, DELETE), ERROR_ACCESS_DENIED);

    RunTime::takeOwnershipAndGrantAccess(wpath_, SE_FILE_OBJECT, DELETE | FILE_WRITE_ATTRIBUTES);

    auto security = fileSecurity(path_);
    ASSERT_TRUE(security && security->dacl);
    // The new DACL is protected, so entries inherited from the folder above no longer apply.
    EXPECT_TRUE(security->isProtected);
    auto rows = rowsOf(reinterpret_cast<PACL>(security->dacl->data()));
    // The rows are sorted by SID because only the set of entries is checked, not their order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sid < b.sid; });
    // The deny and the unnamed SID are gone. SYSTEM and the owner get the requested rights with
    // object and container inheritance. The inherited Users read stays as an explicit entry, with
    // GENERIC_READ shown as FILE_GENERIC_READ.
    EXPECT_EQ(rows, (std::vector<Row>{{A, OI | CI, DELETE | FILE_WRITE_ATTRIBUTES, kSystem},
                                      {A, OI | CI, DELETE | FILE_WRITE_ATTRIBUTES, kUser},
                                      {A, 0, FILE_GENERIC_READ, kUsers}}));
    // With the deny gone, the owner can now delete the file.
    EXPECT_EQ(checkFileAccess(path_, DELETE), ERROR_SUCCESS);
}

TEST_F(FileTakeOverTest, ARefusedOwnerChangeIsReportedWithTheSystemCode) {
    // Owned by someone else, no ownership right and no privilege.
    setFile(kOther, {{A, 0, FILE_GENERIC_READ, kUser}});
    try {
        // The long-path form is passed in, but the message names the plain path.
        RunTime::takeOwnership(L"\\\\?\\" + wpath_, SE_FILE_OBJECT);
        FAIL();
    } catch (const RunTime::AccessDeniedException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to set the object (" + path_ + ") owner: (5) Access is denied.");
    }
    // With the privilege held (not enabled) the owner changes.
    TokenDescription token;
    token.user = sidFromString(kUser);
    // The privilege is in the token but not enabled, and the test expects the owner change to
    // succeed anyway.
    token.privileges = {{L"SeTakeOwnershipPrivilege", false}};
    setProcessToken(token);
    RunTime::takeOwnership(wpath_, SE_FILE_OBJECT);
    // The owner is checked by reading the file's security back.
    EXPECT_EQ(fileSecurity(path_)->owner, sidFromString(kUser));
}

TEST_F(FileTakeOverTest, ARefusedDaclWriteIsRetriedOnceAfterTakingOwnership) {
    setFile(kUser, {{A, 0, FILE_GENERIC_READ, kUser}});
    const auto acl = RunTime::defaultEveryoneAcl();
    // Only the first DACL write is refused.
    failNext(Call::SetNamedSecurityInfo, ERROR_ACCESS_DENIED, 1);
    RunTime::setNamedObjectDacl(wpath_, SE_FILE_OBJECT, acl.get());
    // A refused DACL write leads to taking ownership, which is itself a SetNamedSecurityInfo call,
    // and then one more attempt, so the count is three.
    EXPECT_EQ(callCount(Call::SetNamedSecurityInfo), 3u); // refused, owner, again
    // The retried write installs the default ACL, a single inheritable full allow for Everyone.
    EXPECT_EQ(rowsOf(reinterpret_cast<PACL>(fileSecurity(path_)->dacl->data())),
              (std::vector<Row>{{A, OI | CI, GENERIC_ALL, kEveryone}}));

    // A path that does not exist is reported as PathNotFoundException.
    EXPECT_THROW(RunTime::namedObjectDacl(wpath_ + L".missing", SE_FILE_OBJECT),
                 RunTime::PathNotFoundException);
}

// Failures name the file as the user knows it, without the long-path prefix.
TEST_F(FileTakeOverTest, RefusedDaclReadsAndWritesNameTheFile) {
    setFile(kUser, {{A, 0, FILE_GENERIC_READ, kUser}});
    const std::wstring longName = L"\\\\?\\" + wpath_;
    // Only the next security read is refused.
    failNext(Call::GetNamedSecurityInfo, ERROR_ACCESS_DENIED, 1);
    try {
        RunTime::namedObjectDacl(longName, SE_FILE_OBJECT);
        FAIL();
    } catch (const RunTime::AccessDeniedException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to get the object (" + path_ + ") security info: (5) Access is denied.");
    }
    const auto acl = RunTime::defaultEveryoneAcl();
    // Only access denied leads to the owner-and-retry path.
    failNext(Call::SetNamedSecurityInfo, ERROR_INVALID_HANDLE, 1); // not retried
    try {
        RunTime::setNamedObjectDacl(longName, SE_FILE_OBJECT, acl.get());
        FAIL();
    } catch (const RunTime::InvalidHandleException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to set the object (" + path_ +
                                             ") security info: (6) The handle is invalid.");
    }
    // The invalid-handle failure was the only write call made.
    EXPECT_EQ(callCount(Call::SetNamedSecurityInfo), 1u);
    // The DACL still holds the row set at the start of the test.
    EXPECT_EQ(rowsOf(reinterpret_cast<PACL>(fileSecurity(path_)->dacl->data())),
              (std::vector<Row>{{A, 0, FILE_GENERIC_READ, kUser}}));
}
