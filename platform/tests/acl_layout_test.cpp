// The ACL and SID byte layouts: building, inserting, deleting and the 16-bit size limit.
#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/security.h"
#include "platform/security_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using platform::security::sidFromString;

namespace {

// Builds an access-allowed ACE by hand: a byte for the type, a byte for the flags, a 16-bit total
// size, the 32-bit mask, then the SID bytes, so its size is 8 plus the SID's length.
std::vector<BYTE> allowAce(BYTE flags, ACCESS_MASK mask, const wchar_t* sid) {
    const auto s = sidFromString(sid);
    std::vector<BYTE> ace(8 + s.size());
    ace[0] = ACCESS_ALLOWED_ACE_TYPE;
    ace[1] = flags;
    const WORD size = static_cast<WORD>(ace.size());
    std::memcpy(&ace[2], &size, 2);
    std::memcpy(&ace[4], &mask, 4);
    std::memcpy(&ace[8], s.data(), s.size());
    return ace;
}

// Reads the mask through GetAce, taking every ACE as access-allowed, which holds for those
// allowAce builds.
ACCESS_MASK maskAt(PACL acl, DWORD index) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(acl, index, &ace));
    return static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
}

} // namespace

// Each string becomes bytes whose length GetLengthSid agrees with, and converts back to identical
// text; the last string carries the largest 32-bit sub-authority.
TEST(SidLayout, StringFormsRoundTripThroughBytes) {
    for (const wchar_t* text :
         {L"S-1-1-0", L"S-1-5-18", L"S-1-5-32-544", L"S-1-5-21-3623811015-3361044348-30300820-1013",
          L"S-1-22-1-4294967295"}) {
        auto sid = sidFromString(text);
        ASSERT_FALSE(sid.empty()) << text;
        EXPECT_EQ(GetLengthSid(sid.data()), sid.size());
        wchar_t* back = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid.data(), &back));
        EXPECT_STREQ(back, text);
        LocalFree(back);
    }
    // Rejected: empty text, no authority, a revision other than 1, a trailing dash, a non-digit,
    // and a sub-authority one past the 32-bit range.
    for (const wchar_t* bad : {L"", L"S-1", L"S-2-5", L"S-1-5-", L"S-1-x", L"S-1-5-4294967296"})
        EXPECT_TRUE(sidFromString(bad).empty()) << bad;
    // Pins the exact 12-byte encoding of a SID with one sub-authority.
    const BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(sidFromString(L"S-1-1-0"), std::vector<BYTE>(everyone, everyone + sizeof everyone));
}

TEST(SidLayout, AllocatedSidsCompareAndCopy) {
    PSID admins = nullptr;
    // The two sub-authorities 32 and 544 under the NT authority give the same SID as S-1-5-32-544;
    // the trailing zeros fill unused slots.
    ASSERT_TRUE(
        AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
    auto expected = sidFromString(L"S-1-5-32-544");
    EXPECT_TRUE(EqualSid(admins, expected.data()));
    EXPECT_EQ(*GetSidSubAuthority(admins, 1), 544u);
    // This SID takes 16 bytes (its 24-byte ACE minus the 8-byte header), so an 8-byte buffer is
    // refused with ERROR_INSUFFICIENT_BUFFER instead of being filled in part.
    BYTE small[8];
    EXPECT_FALSE(CopySid(sizeof small, small, admins));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Bytes that do not form a valid SID fail IsValidSid and never compare equal to a real one.
    BYTE garbage[16] = {7};
    EXPECT_FALSE(IsValidSid(garbage));
    EXPECT_FALSE(EqualSid(garbage, admins));
    FreeSid(admins);
}

TEST(AclLayout, InsertGetDeleteKeepTheBytesInPlace) {
    alignas(4) BYTE buffer[128];
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    const auto a = allowAce(0, 1, L"S-1-1-0");
    const auto b = allowAce(0, 2, L"S-1-5-18");
    const auto c = allowAce(0, 3, L"S-1-5-32-544");
    // MAXDWORD appends; index 0 then inserts in front and index 1 after the first, so the order
    // becomes b, c, a with masks 2, 3, 1.
    ASSERT_TRUE(AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<BYTE*>(a.data()), a.size()));
    ASSERT_TRUE(AddAce(acl, ACL_REVISION, 0, const_cast<BYTE*>(b.data()), b.size()));
    ASSERT_TRUE(AddAce(acl, ACL_REVISION, 1, const_cast<BYTE*>(c.data()), c.size()));
    EXPECT_EQ(maskAt(acl, 0), 2u);
    EXPECT_EQ(maskAt(acl, 1), 3u);
    EXPECT_EQ(maskAt(acl, 2), 1u);

    ACL_SIZE_INFORMATION size{};
    ASSERT_TRUE(GetAclInformation(acl, &size, sizeof size, AclSizeInformation));
    EXPECT_EQ(size.AceCount, 3u);
    // An 8-byte ACL header plus each ACE; the used and free bytes together account for the whole
    // 128-byte buffer.
    EXPECT_EQ(size.AclBytesInUse, 8 + a.size() + b.size() + c.size());
    EXPECT_EQ(size.AclBytesInUse + size.AclBytesFree, sizeof buffer);

    // Deleting index 1 removes c and shifts a down to it; only two entries remain, so index 2 is
    // out of range for both GetAce and DeleteAce.
    ASSERT_TRUE(DeleteAce(acl, 1));
    EXPECT_EQ(maskAt(acl, 1), 1u);
    void* ace = nullptr;
    EXPECT_FALSE(GetAce(acl, 2, &ace));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeleteAce(acl, 2));
}

TEST(AclLayout, RefusesWhatDoesNotFit) {
    alignas(4) BYTE buffer[32];
    auto* acl = reinterpret_cast<PACL>(buffer);
    const auto a = allowAce(0, 1, L"S-1-5-32-544"); // 24 bytes: fits once
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    // The 8-byte header plus the 24-byte ACE fill the 32-byte buffer exactly, so a second copy has
    // no room.
    ASSERT_TRUE(AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<BYTE*>(a.data()), a.size()));
    EXPECT_FALSE(AddAce(acl, ACL_REVISION, MAXDWORD, const_cast<BYTE*>(a.data()), a.size()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);

    // The size field is 16 bits: 65535 is the largest ACL.
    std::vector<BYTE> big(70000);
    EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(big.data()), 65535, ACL_REVISION));
    // A size of 65535 is accepted but stored rounded down to a multiple of 4.
    EXPECT_EQ(reinterpret_cast<PACL>(big.data())->AclSize, 65532);
    EXPECT_FALSE(InitializeAcl(reinterpret_cast<PACL>(big.data()), 65536, ACL_REVISION));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 4 bytes cannot hold the 8-byte header.
    EXPECT_FALSE(InitializeAcl(acl, 4, ACL_REVISION));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(AclLayout, EntriesBecomeAnAclWithDeniesFirst) {
    auto everyone = sidFromString(L"S-1-1-0");
    auto system = sidFromString(L"S-1-5-18");
    EXPLICIT_ACCESS_W entries[2] = {};
    entries[0].grfAccessPermissions = GENERIC_ALL;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    // The trustee names carry the SID bytes themselves.
    entries[0].Trustee.ptstrName = reinterpret_cast<wchar_t*>(everyone.data());
    entries[1].grfAccessPermissions = DELETE;
    entries[1].grfAccessMode = DENY_ACCESS;
    entries[1].Trustee.ptstrName = reinterpret_cast<wchar_t*>(system.data());
    PACL acl = nullptr;
    // With no old ACL, SetEntriesInAclW allocates a new one, which the caller frees with
    // LocalFree; the deny entry listed second comes out first, and the grant's inheritance setting
    // becomes the object and container inherit flags.
    ASSERT_EQ(SetEntriesInAclW(2, entries, nullptr, &acl), ERROR_SUCCESS);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_DENIED_ACE_TYPE);
    ASSERT_TRUE(GetAce(acl, 1, &ace));
    EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, GENERIC_ALL);
    LocalFree(acl);
}
