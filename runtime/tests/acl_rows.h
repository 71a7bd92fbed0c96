// ACLs written and read as tables of rows {type, flags, mask, SID text} for the tests.
#pragma once

#include "platform/security.h"
#include "platform/security_store.h"
#include "runtime/acl.h"
#include "runtime/sid.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace acltest {

// One ACE given as header type and flags, access mask and SID text; rows compare field by field.
struct Row {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::wstring sid;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
    // The SID is narrowed one character at a time, which is enough for SID text.
    return out << "{type " << int(row.type) << ", flags 0x" << std::hex << int(row.flags)
               << ", mask 0x" << row.mask << std::dec << ", "
               << std::string(row.sid.begin(), row.sid.end()) << "}";
}

// The bytes of an ACL holding the rows in the order given (no reordering).
inline std::vector<BYTE> aclBytes(const std::vector<Row>& rows, DWORD spare = 64) {
    std::vector<BYTE> aces;
    for (const Row& row : rows) {
        const auto sid = platform::security::sidFromString(row.sid);
        const std::size_t at = aces.size();
        // Each ACE follows the ACCESS_ALLOWED_ACE layout: type, flags, a 16-bit total size, the
        // mask at offset 4 and the SID at offset 8. A 28-byte SID therefore gives a 36-byte ACE.
        aces.resize(at + 8 + sid.size());
        aces[at] = row.type;
        aces[at + 1] = row.flags;
        const WORD size = static_cast<WORD>(8 + sid.size());
        std::memcpy(&aces[at + 2], &size, 2);
        std::memcpy(&aces[at + 4], &row.mask, 4);
        std::memcpy(&aces[at + 8], sid.data(), sid.size());
    }
    // The spare bytes give tests room to add ACEs in place; a spare of 0 leaves the ACL exactly
    // full.
    std::vector<BYTE> acl(sizeof(ACL) + aces.size() + spare);
    InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION);
    if (!aces.empty())
        AddAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, MAXDWORD, aces.data(),
               static_cast<DWORD>(aces.size()));
    return acl;
}

inline std::vector<Row> rowsOf(PACL acl) {
    std::vector<Row> rows;
    ACL_SIZE_INFORMATION size{};
    GetAclInformation(acl, &size, sizeof size, AclSizeInformation);
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        // Every ACE is read through the ACCESS_ALLOWED_ACE layout, so rows are meaningful only for
        // ACE types that share it.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        rows.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                        RunTime::sidToString(const_cast<DWORD*>(&allowed->SidStart))});
    }
    return rows;
}

inline RunTime::Ace ace(BYTE type, BYTE flags, ACCESS_MASK mask, const wchar_t* sid) {
    auto bytes = platform::security::sidFromString(sid);
    RunTime::Ace result;
    result.create(type, flags, mask, bytes.data());
    return result;
}

constexpr BYTE A = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE D = ACCESS_DENIED_ACE_TYPE;
constexpr BYTE I = INHERITED_ACE;
constexpr BYTE OI = OBJECT_INHERIT_ACE;
constexpr BYTE CI = CONTAINER_INHERIT_ACE;
constexpr BYTE IO = INHERIT_ONLY_ACE;
// The tests treat these domain SIDs as accounts unknown to the machine; removeUnmappedAces drops
// them.
inline const wchar_t* const kUser = L"S-1-5-21-1-2-3-1001";
inline const wchar_t* const kOther = L"S-1-5-21-1-2-3-1002";
inline const wchar_t* const kEveryone = L"S-1-1-0";
inline const wchar_t* const kSystem = L"S-1-5-18";
inline const wchar_t* const kAdmins = L"S-1-5-32-544";
inline const wchar_t* const kUsers = L"S-1-5-32-545";

} // namespace acltest
