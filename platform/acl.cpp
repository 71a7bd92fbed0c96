/*
 * Builds and reads access control lists laid out as plain bytes, and sets or reads a security
 * descriptor's list. A list is a fixed header followed by AceCount entries packed back to back,
 * and bytes 2 and 3 of each entry give its size. Every walk steps by those sizes, so each call
 * that reads entries first checks the list with IsValidAcl. A failing call sets the thread's last
 * error through fail and returns FALSE, except SetEntriesInAclW, which returns the code itself.
 * SetEntriesInAclW allocates a new list and fills it through InitializeAcl and AddAce.
 */
#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/security.h"

#include <cstring>
#include <vector>

namespace {

BYTE* aceBytes(PACL acl) {
    return reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
}

// Copies the two bytes, because entries are packed at any offset and a size may not be aligned.
WORD aceSizeAt(const BYTE* ace) {
    WORD size;
    std::memcpy(&size, ace + 2, 2);
    return size;
}

// Bytes used by the ACEs of a well-formed ACL, or 0 when the ACEs run past its end.
DWORD bytesOfAces(PACL acl) {
    const BYTE* p = aceBytes(acl);
    DWORD used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const WORD size = aceSizeAt(p);
        // A size smaller than an entry header is rejected, and so is an entry that runs past
        // AclSize. For example, with AclSize 40 and entries of 16 and 20, used goes 8, 24 and then
        // 44 > 40, so the result is 0. An empty list also gives 0, which is why IsValidAcl checks
        // the result only when AceCount > 0.
        if (size < sizeof(ACE_HEADER) || used + size > acl->AclSize)
            return 0;
        used += size;
        p += size;
    }
    return used - sizeof(ACL);
}

// Checks no bounds. Callers pass an index below AceCount, or AceCount itself for the end, on a
// list IsValidAcl accepted.
BYTE* aceAt(PACL acl, DWORD index) {
    BYTE* p = aceBytes(acl);
    for (DWORD i = 0; i < index; ++i)
        p += aceSizeAt(p);
    return p;
}

bool isObjectAceType(BYTE type) {
    return type >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && type <= SYSTEM_ALARM_OBJECT_ACE_TYPE;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

} // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    if (length < sizeof(ACL))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    if (length > MAX_ACL_SIZE || revision < ACL_REVISION || revision > ACL_REVISION_DS)
        return fail(ERROR_INVALID_PARAMETER);
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->Sbz1 = 0;
    // The size is rounded down to a multiple of 4, so a length of 43 gives AclSize 40.
    acl->AclSize = static_cast<WORD>(length & ~DWORD{3});
    acl->AceCount = 0;
    acl->Sbz2 = 0;
    return TRUE;
}

BOOL IsValidAcl(PACL acl) {
    if (acl == nullptr || acl->AclRevision < ACL_REVISION || acl->AclRevision > ACL_REVISION_DS ||
        acl->AclSize < sizeof(ACL) || (acl->AceCount > 0 && bytesOfAces(acl) == 0))
        return fail(ERROR_INVALID_ACL);
    return TRUE;
}

BOOL AddAce(PACL acl, DWORD revision, DWORD start, void* aceList, DWORD listLength) {
    if (!IsValidAcl(acl))
        return FALSE;
    // Count the ACEs of the list and check that they fill it exactly.
    const auto* list = static_cast<const BYTE*>(aceList);
    DWORD count = 0;
    bool objectAces = false;
    // count rises once for each entry stepped over. An entry that would end past listLength
    // rejects the whole list, so the list must end exactly where an entry ends.
    for (DWORD offset = 0; offset < listLength; ++count) {
        if (listLength - offset < sizeof(ACE_HEADER))
            return fail(ERROR_INVALID_PARAMETER);
        const WORD size = aceSizeAt(list + offset);
        if (size < sizeof(ACE_HEADER) || offset + size > listLength)
            return fail(ERROR_INVALID_PARAMETER);
        objectAces = objectAces || isObjectAceType(list[offset]);
        offset += size;
    }
    if (objectAces && revision < ACL_REVISION_DS)
        return fail(ERROR_INVALID_PARAMETER);
    // The space in use is measured from the real end of the entries, so room that DeleteAce freed
    // counts as free.
    const DWORD used = sizeof(ACL) + bytesOfAces(acl);
    if (used + listLength > acl->AclSize)
        return fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    if (acl->AceCount + count > 0xFFFF)
        return fail(ERROR_INVALID_PARAMETER);
    // A start past the last entry appends; SetEntriesInAclW passes MAXDWORD for that.
    const DWORD index = start > acl->AceCount ? acl->AceCount : start;
    BYTE* at = aceAt(acl, index);
    BYTE* end = reinterpret_cast<BYTE*>(acl) + used;
    // Entries from index onward move up by listLength to open a gap. memmove is needed because the
    // two ranges overlap, and the space check above keeps the moved bytes within AclSize.
    std::memmove(at + listLength, at, static_cast<std::size_t>(end - at));
    std::memcpy(at, list, listLength);
    acl->AceCount = static_cast<WORD>(acl->AceCount + count);
    // The revision only ever rises, so adding one object entry raises the whole list.
    if (revision > acl->AclRevision)
        acl->AclRevision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, void** ace) {
    if (!IsValidAcl(acl))
        return FALSE;
    if (index >= acl->AceCount)
        return fail(ERROR_INVALID_PARAMETER);
    *ace = aceAt(acl, index);
    return TRUE;
}

BOOL DeleteAce(PACL acl, DWORD index) {
    if (!IsValidAcl(acl))
        return FALSE;
    if (index >= acl->AceCount)
        return fail(ERROR_INVALID_PARAMETER);
    BYTE* at = aceAt(acl, index);
    const WORD size = aceSizeAt(at);
    BYTE* end = reinterpret_cast<BYTE*>(acl) + sizeof(ACL) + bytesOfAces(acl);
    // Moves the later entries down over the deleted one, then zeroes the freed tail so no old
    // entry bytes remain past the new end.
    std::memmove(at, at + size, static_cast<std::size_t>(end - at - size));
    std::memset(end - size, 0, size);
    --acl->AceCount;
    return TRUE;
}

BOOL GetAclInformation(PACL acl, void* information, DWORD length, ACL_INFORMATION_CLASS kind) {
    if (!IsValidAcl(acl))
        return FALSE;
    if (kind == AclRevisionInformation) {
        if (length < sizeof(ACL_REVISION_INFORMATION))
            return fail(ERROR_INSUFFICIENT_BUFFER);
        static_cast<ACL_REVISION_INFORMATION*>(information)->AclRevision = acl->AclRevision;
        return TRUE;
    }
    if (kind != AclSizeInformation)
        return fail(ERROR_INVALID_PARAMETER);
    if (length < sizeof(ACL_SIZE_INFORMATION))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* size = static_cast<ACL_SIZE_INFORMATION*>(information);
    size->AceCount = acl->AceCount;
    size->AclBytesInUse = sizeof(ACL) + bytesOfAces(acl);
    // For example, AclSize 40 with 16 bytes of entries gives 40 - (8 + 16) = 16 free.
    size->AclBytesFree = acl->AclSize - size->AclBytesInUse;
    return TRUE;
}

DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl) {
    if (newAcl == nullptr || (count > 0 && entries == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (oldAcl != nullptr && !IsValidAcl(oldAcl))
        return ERROR_INVALID_ACL;
    // One ACE per entry; denies first, then the old ACEs not revoked, then the allows.
    std::vector<BYTE> denies;
    std::vector<BYTE> allows;
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_W& e = entries[i];
        if (e.grfAccessMode == NOT_USED_ACCESS || e.grfAccessMode == REVOKE_ACCESS)
            continue;
        if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID || e.Trustee.pMultipleTrustee != nullptr)
            return ERROR_INVALID_PARAMETER;
        PSID sid = e.Trustee.ptstrName;
        if (!IsValidSid(sid))
            return ERROR_INVALID_SID;
        const DWORD sidSize = GetLengthSid(sid);
        // An entry is 8 bytes of type, flags, size and mask followed by the SID, so a 12-byte SID
        // gives a 20-byte entry.
        std::vector<BYTE> ace(8 + sidSize);
        ace[0] = e.grfAccessMode == DENY_ACCESS ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
        ace[1] =
            static_cast<BYTE>(e.grfInheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE |
                                                  NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE));
        const WORD size = static_cast<WORD>(ace.size());
        std::memcpy(&ace[2], &size, 2);
        std::memcpy(&ace[4], &e.grfAccessPermissions, 4);
        std::memcpy(&ace[8], sid, sidSize);
        // Two separate buffers put every deny before every allow, whatever order the entries were
        // passed in.
        auto& target = ace[0] == ACCESS_DENIED_ACE_TYPE ? denies : allows;
        target.insert(target.end(), ace.begin(), ace.end());
    }
    std::vector<BYTE> kept;
    if (oldAcl != nullptr)
        kept.assign(aceBytes(oldAcl), aceBytes(oldAcl) + bytesOfAces(oldAcl));
    const DWORD total =
        static_cast<DWORD>(sizeof(ACL) + denies.size() + kept.size() + allows.size());
    // Rejecting an oversized total here means InitializeAcl, which refuses lengths above
    // MAX_ACL_SIZE, accepts the new list.
    if (total > MAX_ACL_SIZE)
        return ERROR_INVALID_PARAMETER;
    auto* acl = static_cast<PACL>(LocalAlloc(LPTR, total));
    if (acl == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // The new list keeps the old list's revision, so old object entries still pass AddAce's
    // revision check.
    InitializeAcl(acl, total, oldAcl != nullptr ? oldAcl->AclRevision : ACL_REVISION);
    // Each part is appended at the end, so the order is denies, then old entries, then allows. The
    // buffer is sized to the exact total, so the three parts fill it.
    for (auto* part : {&denies, &kept, &allows})
        if (!part->empty())
            AddAce(acl, acl->AclRevision, MAXDWORD, part->data(), static_cast<DWORD>(part->size()));
    *newAcl = acl;
    return ERROR_SUCCESS;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return fail(ERROR_INVALID_PARAMETER);
    *static_cast<SECURITY_DESCRIPTOR*>(descriptor) = SECURITY_DESCRIPTOR{};
    static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return fail(ERROR_INVALID_SECURITY_DESCR);
    // Both list bits are cleared first, so present FALSE leaves no list and neither flag set.
    // defaulted counts only when present is set.
    sd->Control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    sd->Dacl = present ? dacl : nullptr;
    if (present)
        sd->Control |= SE_DACL_PRESENT;
    if (present && defaulted)
        sd->Control |= SE_DACL_DEFAULTED;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl,
                               BOOL* defaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION)
        return fail(ERROR_INVALID_SECURITY_DESCR);
    *present = (sd->Control & SE_DACL_PRESENT) != 0;
    *dacl = sd->Dacl;
    *defaulted = (sd->Control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}
