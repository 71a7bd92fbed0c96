// ACE and ACL editing: canonical order, search, merges and the free operations, each checked
// on ACLs built from bytes.
#include "acl_rows.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace acltest;
using RunTime::Acl;

namespace {

Acl fromRows(const std::vector<Row>& rows) {
    auto bytes = aclBytes(rows);
    Acl acl;
    acl.assign(reinterpret_cast<PACL>(bytes.data()));
    return acl;
}

} // namespace

TEST(Acl, NewExplicitAllowGoesBeforeTheExplicitAllowsAndAfterTheDenies) {
    // The new explicit allow goes after the explicit deny but ahead of the existing explicit
    // allow, and the inherited ACE stays last.
    Acl acl = fromRows({{D, 0, FILE_ALL_ACCESS, kOther},
                        {A, 0, FILE_GENERIC_READ, kOther},
                        {A, I, FILE_ALL_ACCESS, kAdmins}});
    const auto added = ace(A, 0, DELETE, kUser);
    acl.addAces(&added, 1);
    EXPECT_EQ(rowsOf(acl.get()), (std::vector<Row>{{D, 0, FILE_ALL_ACCESS, kOther},
                                                   {A, 0, DELETE, kUser},
                                                   {A, 0, FILE_GENERIC_READ, kOther},
                                                   {A, I, FILE_ALL_ACCESS, kAdmins}}));
}

TEST(Acl, CopyPutsEveryRankInPlaceAndReversesWithinARank) {
    auto bytes = aclBytes({{A, I, 1, kUser},
                           {A, 0, 2, kUser},
                           {D, I, 3, kUser},
                           {D, 0, 4, kUser},
                           {A, 0, 5, kOther}});
    Acl acl;
    acl.assign(reinterpret_cast<PACL>(bytes.data()));
    // Ranks run explicit deny, explicit allow, inherited deny, inherited allow. The two explicit
    // allows were given as mask 2 then mask 5 and come back as 5 then 2.
    EXPECT_EQ(rowsOf(acl.get()), (std::vector<Row>{{D, 0, 4, kUser},
                                                   {A, 0, 5, kOther},
                                                   {A, 0, 2, kUser},
                                                   {D, I, 3, kUser},
                                                   {A, I, 1, kUser}}));
}

TEST(Acl, AddingAnEqualAceChangesNothingButAnotherMaskIsAdded) {
    Acl acl = fromRows({{A, 0, FILE_GENERIC_READ, kUser}});
    const auto same = ace(A, 0, FILE_GENERIC_READ, kUser);
    acl.addAces(&same, 1);
    EXPECT_EQ(acl.count(), 1u);
    const auto wider = ace(A, 0, FILE_ALL_ACCESS, kUser);
    acl.addAces(&wider, 1);
    EXPECT_EQ(acl.count(), 2u);
    // The wider ACE counts as different and is placed at index 0, ahead of the existing equal-type
    // allow.
    EXPECT_EQ(acl.find(wider, 0), 0);
    EXPECT_EQ(acl.find(same, 0), 1);
    // Searching from index 2, past the last ACE, finds nothing.
    EXPECT_EQ(acl.find(same, 2), -1);
    auto user = platform::security::sidFromString(kUser);
    auto other = platform::security::sidFromString(kOther);
    EXPECT_EQ(acl.findSid(user.data(), 1), 1);
    EXPECT_EQ(acl.findSid(other.data(), 0), -1);
}

TEST(Acl, TypesWithoutACanonicalPlaceAreRefused) {
    Acl acl;
    const auto audit = ace(SYSTEM_AUDIT_ACE_TYPE, 0, DELETE, kUser);
    try {
        acl.addAces(&audit, 1);
        FAIL() << "an audit ACE was placed in a DACL";
    } catch (const std::runtime_error& e) {
        // The message joins the caller's text with the system text for error 87.
        EXPECT_STREQ(e.what(), "Invalid ACE type: (87) The parameter is incorrect.");
    }
    // An ACL that already holds one cannot take a canonical insertion.
    auto bytes = aclBytes({{SYSTEM_ALARM_ACE_TYPE, 0, 1, kUser}});
    Acl withAlarm;
    EXPECT_THROW(withAlarm.assign(reinterpret_cast<PACL>(bytes.data())), std::runtime_error);
    // Compound ACEs have no layout here.
    BYTE compound[16] = {ACCESS_ALLOWED_COMPOUND_ACE_TYPE, 0, 16, 0};
    try {
        RunTime::Ace copy(compound);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported ACE type (4)");
    }
}

TEST(Acl, ObjectAcesKeepTheirFieldsAndSidOffset) {
    const GUID type{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    const GUID inherited{0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
    auto sid = platform::security::sidFromString(kUser);
    RunTime::Ace object;
    object.createObject(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 7, ACE_OBJECT_TYPE_PRESENT, type,
                        inherited, sid.data());
    // The expected size counts header, mask, object flags and both 16-byte GUID slots (4 + 4 + 4 +
    // 16 + 16 = 44) even though only one flag is set.
    EXPECT_EQ(object.size(), 44 + sid.size());
    RunTime::Ace copy(object);
    EXPECT_TRUE(copy == object);
    EXPECT_EQ(copy.objectFlags(), ACE_OBJECT_TYPE_PRESENT);
    EXPECT_EQ(copy.inheritedObjectType().Data1, 0x55555555u);
    EXPECT_TRUE(EqualSid(copy.sid(), sid.data()));
    EXPECT_THROW(ace(A, 0, 1, kUser).objectType(), std::runtime_error);
    RunTime::Ace plain;
    EXPECT_THROW(plain.createObject(A, 0, 1, 0, type, inherited, sid.data()), std::runtime_error);

    Acl acl = fromRows({{A, 0, 1, kOther}, {D, 0, 1, kOther}});
    acl.addAces(&object, 1);
    // After assign the ACL reads deny, allow, so an explicit object allow lands after the one
    // explicit allow, at index 2.
    EXPECT_EQ(acl.canonicalIndex(object.get()), 2u); // after the explicit allows
    EXPECT_EQ(acl.aceAt(2).type(), ACCESS_ALLOWED_OBJECT_ACE_TYPE);
}

TEST(Acl, MergingFlagsKeepsInheritOnlyOnlyWhenEveryMergedAceHadIt) {
    struct Case {
        std::vector<Row> in;
        std::vector<Row> out;
    } cases[] = {
        {{{A, CI | IO, 5, kUser}, {A, OI, 5, kUser}}, {{A, OI | CI, 5, kUser}}},
        {{{A, CI | IO, 5, kUser}, {A, OI | IO, 5, kUser}}, {{A, OI | CI | IO, 5, kUser}}},
        {{{A, CI, 5, kUser}, {A, CI, 6, kUser}}, {{A, CI, 5, kUser}, {A, CI, 6, kUser}}},
        {{{A, I | OI, 5, kUser}, {D, CI, 5, kUser}}, {{D, CI, 5, kUser}, {A, I | OI, 5, kUser}}},
    };
    for (const Case& c : cases) {
        auto bytes = aclBytes(c.in);
        const Acl merged = RunTime::mergeAceFlags(reinterpret_cast<PACL>(bytes.data()), nullptr);
        auto out = rowsOf(merged.get());
        // Output is sorted by mask so the comparison does not depend on where the merged ACEs end
        // up.
        std::sort(out.begin(), out.end(),
                  [](const Row& a, const Row& b) { return a.mask < b.mask; });
        EXPECT_EQ(out, c.out) << "first case row " << c.in.front();
    }
}

TEST(Acl, NormalisingAFileAclMakesEverythingExplicitAndSpecific) {
    struct Case {
        std::vector<Row> in;
        std::vector<Row> out;
    } cases[] = {
        // Masks merge only between ACEs whose flags matched before INHERITED_ACE went away.
        {{{A, I, GENERIC_READ, kUser}, {A, 0, FILE_GENERIC_WRITE, kUser}},
         {{A, 0, FILE_GENERIC_READ, kUser}, {A, 0, FILE_GENERIC_WRITE, kUser}}},
        {{{A, 0, FILE_GENERIC_READ, kUser}, {A, 0, GENERIC_WRITE, kUser}},
         {{A, 0, FILE_GENERIC_READ | FILE_GENERIC_WRITE, kUser}}},
        {{{D, I | OI | CI, GENERIC_ALL, kOther}, {A, 0, GENERIC_EXECUTE, kUser}},
         {{D, OI | CI, FILE_ALL_ACCESS, kOther}, {A, 0, FILE_GENERIC_EXECUTE, kUser}}},
    };
    for (const Case& c : cases) {
        auto bytes = aclBytes(c.in);
        const Acl normal =
            RunTime::normalizeAcl(reinterpret_cast<PACL>(bytes.data()), SE_FILE_OBJECT);
        auto out = rowsOf(normal.get());
        std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
            return a.type != b.type ? a.type > b.type : a.mask < b.mask;
        });
        std::vector<Row> expected = c.out;
        std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
            return a.type != b.type ? a.type > b.type : a.mask < b.mask;
        });
        EXPECT_EQ(out, expected) << "first case row " << c.in.front();
    }
    // Other object types keep their generic rights.
    auto bytes = aclBytes({{A, 0, GENERIC_ALL, kUser}});
    EXPECT_EQ(
        rowsOf(RunTime::normalizeAcl(reinterpret_cast<PACL>(bytes.data()), SE_WINDOW_OBJECT).get()),
        (std::vector<Row>{{A, 0, GENERIC_ALL, kUser}}));
}

TEST(Acl, DeletingAcesOfASidLeavesTheInputAlone) {
    auto bytes =
        aclBytes({{D, 0, 1, kUser}, {D, 0, 2, kUser}, {A, 0, 3, kUser}, {A, 0, 4, kOther}});
    const auto input = reinterpret_cast<PACL>(bytes.data());
    const auto before = rowsOf(input);
    auto user = platform::security::sidFromString(kUser);
    // With true, only the SID's deny ACEs go; with false, all of its ACEs go. The survivors come
    // back in reversed order within their rank.
    EXPECT_EQ(rowsOf(RunTime::deleteAcesOfSid(input, user.data(), true).get()),
              (std::vector<Row>{{A, 0, 4, kOther}, {A, 0, 3, kUser}}));
    EXPECT_EQ(rowsOf(RunTime::deleteAcesOfSid(input, user.data(), false).get()),
              (std::vector<Row>{{A, 0, 4, kOther}}));
    // Both calls build new ACLs, so the input bytes are unchanged.
    EXPECT_EQ(rowsOf(input), before);
}

TEST(Acl, UnmappedSidsAreDropped) {
    auto bytes = aclBytes({{A, 0, 1, kUser},
                           {A, 0, 2, kEveryone},
                           {A, 0, 3, kSystem},
                           {A, 0, 4, kAdmins},
                           {D, 0, 5, kOther}});
    EXPECT_EQ(rowsOf(RunTime::removeUnmappedAces(reinterpret_cast<PACL>(bytes.data())).get()),
              (std::vector<Row>{{A, 0, 4, kAdmins}, {A, 0, 3, kSystem}, {A, 0, 2, kEveryone}}));
}

TEST(Acl, DefaultEveryoneAclIsExactlyTheseBytes) {
    const Acl acl = RunTime::defaultEveryoneAcl();
    const BYTE expected[] = {
        2, 0,       0x0C, 0x01, 1, 0, 0, 0,               // revision 2, size 268, one ACE
        0, OI | CI, 20,   0,    0, 0, 0, 0x10,            // allow, inherit, 20 bytes, GENERIC_ALL
        1, 1,       0,    0,    0, 0, 0, 1,    0, 0, 0, 0 // S-1-1-0
    };
    EXPECT_EQ(std::memcmp(acl.get(), expected, sizeof expected), 0);
}

TEST(Acl, JoiningListsAndEntries) {
    const Acl left = fromRows({{A, 0, 1, kUser}});
    const Acl right = fromRows({{D, 0, 2, kOther}, {A, 0, 1, kUser}});
    // Concatenating two ACLs keeps both equal allows, and the deny moves ahead of them.
    EXPECT_EQ(rowsOf((left + right).get()),
              (std::vector<Row>{{D, 0, 2, kOther}, {A, 0, 1, kUser}, {A, 0, 1, kUser}}));
    // Adding an ACE equal to one already present adds nothing, as in AddingAnEqualAce.
    EXPECT_EQ(rowsOf((left + ace(A, 0, 1, kUser)).get()), (std::vector<Row>{{A, 0, 1, kUser}}));
    EXPECT_EQ(rowsOf((ace(A, I, 1, kUser) + ace(D, 0, 1, kUser)).get()),
              (std::vector<Row>{{D, 0, 1, kUser}, {A, I, 1, kUser}}));
}

TEST(Acl, GrowsByDoublingUpToTheLargestSize) {
    Acl acl;
    for (DWORD i = 0; i < 12; ++i) {
        const auto next = ace(A, 0, i + 1, kUser);
        acl.addAces(&next, 1);
    }
    ACL_SIZE_INFORMATION size{};
    GetAclInformation(acl.get(), &size, sizeof size, AclSizeInformation);
    EXPECT_EQ(size.AceCount, 12u);
    // Twelve 36-byte ACEs plus the 8-byte header need 440 bytes, so the buffer must have grown
    // past 268.
    EXPECT_GT(size.AclBytesInUse + size.AclBytesFree, 268u);

    // An ACL past half the largest size still takes one more ACE: the doubled size is capped.
    std::vector<Row> rows(1100, Row{A, 0, 1, kUser}); // 36 bytes each: 39608 bytes
    for (DWORD i = 0; i < rows.size(); ++i)
        rows[i].mask = i + 1;
    auto bytes = aclBytes(rows, 0);
    Acl big;
    big.assign(reinterpret_cast<PACL>(bytes.data()));
    const auto one = ace(D, 0, 1, kOther);
    big.addAces(&one, 1);
    EXPECT_EQ(big.count(), 1101u);
    // The full ACL holds 39608 bytes, so doubling would give 79216, more than the 16-bit AclSize
    // can hold; the test expects the capped size instead.
    EXPECT_EQ(big.get()->AclSize, 65532);
}
