/*
 * Builds the security attributes handed to object-creation calls. VSID wraps well-known SIDs from
 * AllocateAndInitializeSid and frees each with FreeSid or free according to how it was made.
 * SecurityBuilder holds EXPLICIT_ACCESS_W entries, each pointing at its own malloc'd copy of a
 * SID, and operator+ concatenates builders. SecurityDescriptor turns a builder's entries into a
 * new ACL, sets that ACL as the DACL of an absolute descriptor, and exposes both through
 * SECURITY_ATTRIBUTES. The descriptor object must outlive any call that uses attributes().
 */
#include "runtime/security_attributes.h"

#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/security.h"
#include "runtime/vexception.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only the first count sub-authorities are used: admins passes 2 with both s0 and s1, while
// everyone and system pass 1, so s1 is ignored for them.
VSID wellKnown(const SID_IDENTIFIER_AUTHORITY& authority, BYTE count, DWORD s0, DWORD s1,
               const char* function) {
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, count, s0, s1, 0, 0, 0, 0, 0, 0, &sid))
        throwOsError(L"AllocateAndInitializeSid", GetLastError(), VPLACE(L"", function));
    // The false flag makes the destructor release this SID with FreeSid, which matches its
    // allocator.
    return VSID(sid, false);
}

} // namespace

VSID::~VSID() {
    // A moved-from VSID holds null and frees nothing.
    if (sid_ == nullptr)
        return;
    if (heapAllocated_)
        std::free(sid_);
    else
        FreeSid(sid_);
}

VSID VSID::everyone() {
    return wellKnown(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, "VSID::everyone");
}

VSID VSID::admins() {
    return wellKnown(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                     "VSID::admins");
}

VSID VSID::system() {
    return wellKnown(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, "VSID::system");
}

SecurityBuilder::Entry::Entry(PSID sid, DWORD access, DWORD inheritance, bool isGroup) {
    access_.grfAccessPermissions = access;
    access_.grfAccessMode = SET_ACCESS;
    access_.grfInheritance = inheritance;
    access_.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    access_.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access_.Trustee.TrusteeType = isGroup ? TRUSTEE_IS_GROUP : TRUSTEE_IS_USER;
    adoptSid(sid);
}

// The SID is copied again so that this entry's Trustee.ptstrName points into its own buffer; the
// source entry frees its copy when it is destroyed.
SecurityBuilder::Entry::Entry(const Entry& other) : access_(other.access_) {
    adoptSid(other.sid_);
}

SecurityBuilder::Entry::~Entry() {
    std::free(sid_);
}

// Keeps a heap copy of a valid SID of non-zero length; anything else leaves the entry without.
void SecurityBuilder::Entry::adoptSid(PSID sid) {
    sid_ = nullptr;
    // A null or invalid SID gives length 0, which leaves sid_ and the trustee name null.
    const DWORD length = sid != nullptr && IsValidSid(sid) ? GetLengthSid(sid) : 0;
    if (length != 0) {
        sid_ = std::malloc(length);
        if (sid_ == nullptr)
            throwOutOfMemory();
        std::memcpy(sid_, sid, length);
    }
    access_.Trustee.ptstrName = static_cast<wchar_t*>(sid_);
}

SecurityBuilder SecurityBuilder::allow(PSID sid, DWORD access, bool isGroup) {
    return allow(sid, access, SUB_CONTAINERS_AND_OBJECTS_INHERIT, isGroup);
}

SecurityBuilder SecurityBuilder::allow(PSID sid, DWORD access, DWORD inheritance, bool isGroup) {
    SecurityBuilder builder;
    builder.entries_.emplace_back(sid, access, inheritance, isGroup);
    return builder;
}

SecurityBuilder operator+(const SecurityBuilder& left, const SecurityBuilder& right) {
    SecurityBuilder joined;
    // Every entry is copied through the Entry copy constructor, so the joined builder owns its own
    // SIDs and does not depend on either operand.
    joined.entries_.reserve(left.entries_.size() + right.entries_.size());
    for (const auto* part : {&left, &right})
        for (const SecurityBuilder::Entry& entry : part->entries_)
            joined.entries_.push_back(entry);
    return joined;
}

SecurityDescriptor::SecurityDescriptor(const SecurityBuilder& builder, bool inheritHandle) {
    const char* function = "SecurityDescriptor::SecurityDescriptor";
    std::vector<EXPLICIT_ACCESS_W> entries;
    for (const SecurityBuilder::Entry& entry : builder.entries())
        entries.push_back(entry.access());
    // SetEntriesInAclW has no old ACL to merge with, so the result holds only the builder's
    // entries. The function copies the SIDs into a LocalAlloc'd ACL, so the builder only needs to
    // live through this call.
    const DWORD result =
        SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl_);
    if (result != ERROR_SUCCESS)
        throwOsError(L"SetEntriesInAcl", result, VPLACE(L"", function));
    descriptor_ = LocalAlloc(LMEM_FIXED, SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (descriptor_ == nullptr) {
        // A throwing constructor runs no destructor, so the ACL is freed here by hand.
        LocalFree(acl_);
        throw vexception(L"Out of memory", VPLACE(L"", function));
    }
    const wchar_t* failed = nullptr;
    if (!InitializeSecurityDescriptor(descriptor_, SECURITY_DESCRIPTOR_REVISION))
        failed = L"InitializeSecurityDescriptor";
    else if (!SetSecurityDescriptorDacl(descriptor_, TRUE, acl_, FALSE))
        failed = L"SetSecurityDescriptorDacl";
    if (failed != nullptr) {
        // The error code is read before LocalFree, which can overwrite the last error.
        const DWORD code = GetLastError();
        LocalFree(acl_);
        LocalFree(descriptor_);
        throwOsError(failed, code, VPLACE(L"", function));
    }
    attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = inheritHandle ? TRUE : FALSE;
}

SecurityDescriptor::~SecurityDescriptor() {
    // The descriptor refers to acl_ without copying it, so both are released together, only when
    // the object dies.
    LocalFree(acl_);
    LocalFree(descriptor_);
}
