// Security attributes built from explicit access entries.
#include "platform/security.h"
#include "platform/security_store.h"
#include "runtime/security_attributes.h"
#include "runtime/vexception.h"

#include <gtest/gtest.h>

// Three allow entries joined with + become one DACL whose entries keep the order of the sum. The
// first two, given no flags, carry both inherit flags, while the third keeps only the
// CONTAINER_INHERIT_ACE it was given.
TEST(SecurityDescriptor, JoinedBuildersBecomeOneDaclInEntryOrder) {
    const VSID admins = VSID::admins();
    const VSID system = VSID::system();
    const VSID everyone = VSID::everyone();
    SecurityBuilder builder = SecurityBuilder::allow(admins.get(), GENERIC_ALL, false) +
                              SecurityBuilder::allow(system.get(), GENERIC_ALL, false) +
                              SecurityBuilder::allow(everyone.get(), SYNCHRONIZE | READ_CONTROL,
                                                     CONTAINER_INHERIT_ACE, true);
    // The true passed here shows up as bInheritHandle in the attributes.
    SecurityDescriptor descriptor(builder, true);
    SECURITY_ATTRIBUTES* sa = descriptor.attributes();
    EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_TRUE(sa->bInheritHandle);
    // The starting values are the opposite of the expected ones, so the checks pass only if the
    // call overwrote them.
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_EQ(dacl->AceCount, 3);
    const struct {
        const wchar_t* sid;
        ACCESS_MASK mask;
        BYTE flags;
    } expected[] = {{L"S-1-5-32-544", GENERIC_ALL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                    {L"S-1-5-18", GENERIC_ALL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                    {L"S-1-1-0", SYNCHRONIZE | READ_CONTROL, CONTAINER_INHERIT_ACE}};
    for (DWORD i = 0; i < 3; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Mask, expected[i].mask);
        EXPECT_EQ(ace->Header.AceFlags, expected[i].flags);
        // SIDs are compared as bytes against parsed strings, so each position checks which account
        // the entry belongs to.
        EXPECT_EQ(platform::security::sidBytes(&ace->SidStart),
                  platform::security::sidFromString(expected[i].sid));
    }
}

TEST(SecurityDescriptor, AnEntryWithoutAValidSidCannotBecomeAnAcl) {
    BYTE invalid[12] = {};
    // A buffer that is not a valid SID makes the SecurityDescriptor constructor throw vexception.
    SecurityBuilder builder = SecurityBuilder::allow(invalid, GENERIC_ALL, false);
    EXPECT_THROW(SecurityDescriptor(builder, false), vexception);
}
