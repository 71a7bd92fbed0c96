/*
 * Edits ACEs and ACLs held in malloc'd buffers. Ace owns one copied ACE; Acl owns one ACL buffer
 * and inserts every ACE at the index canonicalIndex picks from canonicalRank. It grows the buffer
 * first through reserve when needed. All buffer walks go through firstMatch, which steps from ACE
 * to ACE by AceSize. normalizeAcl chains mergeAceFlags and mergeAceMasks, which group ACEs in a
 * std::map ordered by Ace::operator< and rebuild a fresh Acl from the groups.
 */
#include "runtime/acl.h"

#include "platform/errors.h"
#include "platform/security.h"
#include "runtime/run_time_errors.h"
#include "runtime/sid.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace RunTime {
namespace {

// Size of the buffer made by the default constructor and reset; assign and reserve swap in a
// larger one when the content needs it.
constexpr DWORD kFreshAclSize = 268;

// A numeric range test: every type value from the allowed-object type to the alarm-object type
// counts as an object ACE.
bool isObjectType(BYTE type) {
    return type >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && type <= SYSTEM_ALARM_OBJECT_ACE_TYPE;
}

// The offset of the SID in an ACE of the type (8 or 44).
std::size_t sidOffset(BYTE type) {
    // Every type numbered up to SYSTEM_ALARM_ACE_TYPE uses the plain layout; a type in neither
    // range throws, so no caller gets an offset for an unknown type.
    if (type <= SYSTEM_ALARM_ACE_TYPE)
        return offsetof(ACCESS_ALLOWED_ACE, SidStart);
    if (isObjectType(type))
        return offsetof(ACCESS_ALLOWED_OBJECT_ACE, SidStart);
    throwError(L"Unsupported ACE type (%d)", 0, static_cast<int>(type));
}

PSID sidOf(const void* rawAce) {
    // The result points into the caller's buffer; the const_cast only serves the non-const PSID
    // type.
    auto* bytes = static_cast<BYTE*>(const_cast<void*>(rawAce));
    return bytes + sidOffset(bytes[0]);
}

const ACE_HEADER* header(const void* rawAce) {
    return static_cast<const ACE_HEADER*>(rawAce);
}

// Explicit deny 0, explicit object deny 1, explicit allow 2, explicit object allow 3, +4 when
// inherited; -1 for the types that have no place in a DACL.
int canonicalRank(const void* rawAce) {
    int rank;
    switch (header(rawAce)->AceType) {
    case ACCESS_DENIED_ACE_TYPE:
        rank = 0;
        break;
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
        rank = 1;
        break;
    case ACCESS_ALLOWED_ACE_TYPE:
        rank = 2;
        break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        rank = 3;
        break;
    default:
        return -1;
    }
    // Example: an inherited ACCESS_DENIED_OBJECT ACE ranks 1 + 4 = 5, after every explicit ACE (0
    // to 3) and before inherited allows (6, 7).
    return (header(rawAce)->AceFlags & INHERITED_ACE) ? rank + 4 : rank;
}

ACL_SIZE_INFORMATION sizeOf(PACL acl) {
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(acl, &size, sizeof size, AclSizeInformation))
        throwError(L"Unable to get ACL size", GetLastError());
    return size;
}

void* rawAceAt(PACL acl, DWORD index) {
    void* ace = nullptr;
    if (!GetAce(acl, index, &ace))
        throwError(L"Unable to get ACL ACE (%d)", GetLastError(), static_cast<int>(index));
    return ace;
}

// The index of the first ACE at or after start that matches, walking the buffer once; -1 when
// none does.
template <typename Match> int firstMatch(PACL acl, DWORD start, Match matches) {
    // A start at or past the end returns -1 without touching the buffer; otherwise GetAce is
    // called once and the walk continues by each header's AceSize.
    const DWORD total = sizeOf(acl).AceCount;
    if (start >= total)
        return -1;
    const BYTE* ace = static_cast<const BYTE*>(rawAceAt(acl, start));
    for (DWORD i = start; i < total; ++i) {
        if (matches(ace))
            return static_cast<int>(i);
        ace += header(ace)->AceSize;
    }
    return -1;
}

// A new ACL buffer of the size, initialised; the caller owns it.
PACL newAcl(DWORD size) {
    // malloc, because Acl::release frees with std::free.
    auto* acl = static_cast<PACL>(std::malloc(size));
    if (acl == nullptr)
        throwError(L"Unable to allocate new ACL", 0);
    if (!InitializeAcl(acl, size, ACL_REVISION)) {
        // The error code is read before free, and the buffer is freed here because nothing owns it
        // yet.
        const DWORD code = GetLastError();
        std::free(acl);
        throwError(L"Unable to initialize ACL", code);
    }
    return acl;
}

void deleteAt(Acl& acl, DWORD index) {
    if (!DeleteAce(acl.get(), index))
        throwError(L"Unable to delete ACL ACE (%d)", GetLastError(), static_cast<int>(index));
}

bool isMappedSid(PSID sid) {
    wchar_t name[32];
    wchar_t domain[32];
    DWORD nameCount = 32;
    DWORD domainCount = 32;
    SID_NAME_USE use;
    // Only ERROR_NONE_MAPPED counts as unmapped; a lookup failing for any other reason, such as
    // names too long for the 32-character buffers, still counts as mapped.
    return LookupAccountSidW(nullptr, sid, name, &nameCount, domain, &domainCount, &use) ||
           GetLastError() != ERROR_NONE_MAPPED;
}

Acl copyOf(PACL acl) {
    // Starts from a fresh buffer; assign re-inserts the ACEs in canonical order.
    Acl copy;
    copy.assign(acl);
    return copy;
}

} // namespace

// ---- Ace

Ace::Ace(const void* rawAce) {
    // A null ACE leaves an empty Ace with no buffer.
    if (rawAce == nullptr)
        return;
    const BYTE type = header(rawAce)->AceType;
    const Sid sid(sidOf(rawAce));
    const auto* raw = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(rawAce);
    if (isObjectType(type))
        createObject(type, raw->Header.AceFlags, raw->Mask, raw->Flags, raw->ObjectType,
                     raw->InheritedObjectType, sid.get());
    else
        create(type, raw->Header.AceFlags, raw->Mask, sid.get());
}

// The copy is built first, so a throw leaves this Ace unchanged; the old buffer ends up in the
// copy and is freed with it.
Ace& Ace::operator=(const Ace& other) {
    if (this != &other) {
        Ace copy(other);
        std::swap(ace_, copy.ace_);
        std::swap(owned_, copy.owned_);
    }
    return *this;
}

void Ace::create(BYTE type, BYTE flags, ACCESS_MASK mask, PSID sid) {
    const std::size_t offset = sidOffset(type);
    const DWORD sidLength = GetLengthSid(sid);
    const std::size_t size = offset + sidLength;
    // calloc zeroes the fixed part, so object fields and padding start at zero, which the byte
    // comparisons in == and < rely on. Allocating before release keeps the old ACE if this fails.
    // Example: a plain type with a 12-byte SID gives AceSize 8 + 12 = 20.
    void* ace = std::calloc(1, size);
    if (ace == nullptr)
        throwError(L"Unable to allocate ACE", 0);
    release();
    ace_ = ace;
    owned_ = true;
    // The new buffer is already owned here, so a CopySid failure leaves it to the destructor.
    if (!CopySid(sidLength, static_cast<BYTE*>(ace) + offset, sid))
        throwError(L"Unable to copy SID", GetLastError());
    auto* h = get();
    h->AceType = type;
    h->AceFlags = flags;
    h->AceSize = static_cast<WORD>(size);
    setMask(mask);
}

void Ace::createObject(BYTE type, BYTE flags, ACCESS_MASK mask, DWORD objectFlags,
                       const GUID& objectType, const GUID& inheritedObjectType, PSID sid) {
    if (!isObjectType(type))
        throwError(L"Not object type ACE", 0);
    create(type, flags, mask, sid);
    auto* ace = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace_);
    // Set after create, which has already zeroed these fields.
    ace->Flags = objectFlags;
    ace->ObjectType = objectType;
    ace->InheritedObjectType = inheritedObjectType;
}

// Freeing null does nothing, so this also runs on an empty Ace, from the destructor and from
// create.
void Ace::release() {
    std::free(ace_);
    ace_ = nullptr;
    owned_ = false;
}

ACCESS_MASK Ace::mask() const {
    return static_cast<const ACCESS_ALLOWED_ACE*>(ace_)->Mask;
}

void Ace::setMask(ACCESS_MASK mask) {
    static_cast<ACCESS_ALLOWED_ACE*>(ace_)->Mask = mask;
}

PSID Ace::sid() const {
    return sidOf(ace_);
}

DWORD Ace::objectFlags() const {
    // Plain types lack these fields, so the object accessors throw instead of reading past the
    // mask.
    if (!isObjectType(type()))
        throwError(L"Not X_X_OBJECT_ACE_TYPE", 0);
    return static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace_)->Flags;
}

GUID Ace::objectType() const {
    if (!isObjectType(type()))
        throwError(L"Not X_X_OBJECT_ACE_TYPE", 0);
    return static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace_)->ObjectType;
}

GUID Ace::inheritedObjectType() const {
    if (!isObjectType(type()))
        throwError(L"Not X_X_OBJECT_ACE_TYPE", 0);
    return static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace_)->InheritedObjectType;
}

bool Ace::operator==(const void* rawAce) const {
    // Equal types give equal SID offsets, so the fixed bytes compared next line up; they hold the
    // header with AceSize and flags, the mask and any object fields.
    if (header(rawAce)->AceType != type())
        return false;
    const std::size_t fixed = sidOffset(type());
    return std::memcmp(ace_, rawAce, fixed) == 0 && EqualSid(sid(), sidOf(rawAce));
}

bool Ace::operator<(const Ace& other) const {
    if (type() != other.type())
        return type() < other.type();
    const std::size_t fixed = sidOffset(type());
    // The fixed part includes the header, so ACEs differing only in flags or size are ordered here
    // before any SID is read.
    if (const int c = std::memcmp(ace_, other.ace_, fixed); c != 0)
        return c < 0;
    const DWORD length = GetLengthSid(sid());
    const DWORD otherLength = GetLengthSid(other.sid());
    if (length != otherLength)
        return length < otherLength;
    return std::memcmp(sid(), other.sid(), length) < 0;
}

// ---- Acl

Acl& Acl::operator=(Acl&& other) noexcept {
    if (this != &other) {
        release();
        acl_ = other.acl_;
        owned_ = other.owned_;
        other.acl_ = nullptr;
        other.owned_ = false;
    }
    return *this;
}

DWORD Acl::count() const {
    return sizeOf(acl_).AceCount;
}

void Acl::reset() {
    // The new buffer is made before release, so a failed allocation leaves the old ACL in place.
    PACL fresh = newAcl(kFreshAclSize);
    release();
    acl_ = fresh;
    owned_ = true;
}

void Acl::release() {
    std::free(acl_);
    acl_ = nullptr;
    owned_ = false;
}

void Acl::assign(PACL acl) {
    const ACL_SIZE_INFORMATION source = sizeOf(acl);
    const DWORD sourceTotal = source.AclBytesInUse + source.AclBytesFree;
    DWORD ownTotal = 0;
    // A moved-from or released Acl has no owned buffer, so ownTotal stays 0 and a new one is
    // always made. Example: an own total of 268 and a source total of 400 give a new 400-byte
    // buffer; a larger own buffer is reused.
    if (owned_) {
        const ACL_SIZE_INFORMATION own = sizeOf(acl_);
        ownTotal = own.AclBytesInUse + own.AclBytesFree;
    }
    if (ownTotal < sourceTotal) {
        PACL bigger = newAcl(sourceTotal);
        release();
        acl_ = bigger;
        owned_ = true;
        ownTotal = sourceTotal;
    }
    // Re-initialising empties the reused buffer before the source ACEs are inserted.
    if (!InitializeAcl(acl_, ownTotal, ACL_REVISION))
        throwError(L"Unable to initialize ACL", GetLastError());
    append(acl);
}

void Acl::append(PACL acl) {
    const DWORD total = sizeOf(acl).AceCount;
    for (DWORD i = 0; i < total; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            throwError(L"Unable to get ACL ACE", GetLastError());
        // Object ACEs need the directory-service revision for AddAce.
        const DWORD revision = isObjectType(header(ace)->AceType) ? ACL_REVISION_DS : ACL_REVISION;
        // Each ACE goes to its canonical index, so the copy comes out in canonical order even when
        // the source was not; duplicates are kept.
        if (!AddAce(acl_, revision, canonicalIndex(ace), ace, header(ace)->AceSize))
            throwError(L"Unable to add ACE to ACL", GetLastError());
    }
}

DWORD Acl::requiredSize(PACL other, const Ace* aces, std::size_t count) const {
    // Counts only bytes in use. Example: 28 bytes in use, no other ACL and two 20-byte ACEs give
    // 28 + 40 + 8 = 76.
    DWORD size = owned_ ? sizeOf(acl_).AclBytesInUse : 0;
    if (other != nullptr)
        size += sizeOf(other).AclBytesInUse;
    for (std::size_t i = 0; i < count; ++i)
        size += aces[i].size();
    return size + 8;
}

void Acl::reserve(PACL other, const Ace* aces, std::size_t count) {
    const ACL_SIZE_INFORMATION own = sizeOf(acl_);
    const DWORD required = requiredSize(other, aces, count);
    if (own.AclBytesInUse + own.AclBytesFree >= required)
        return;
    // Twice the need, but never past the largest size the 16-bit size field can hold.
    const DWORD largest = MAX_ACL_SIZE & ~DWORD{3};
    // Example: a need of 200 gives a 400-byte buffer; when the need fits but twice the need
    // exceeds largest, largest is used. The mask ~3 rounds largest down to a multiple of 4.
    const DWORD size = required <= largest && 2 * required > largest ? largest : 2 * required;
    Acl bigger;
    // The default buffer is discarded and replaced by one of the chosen size; append re-inserts
    // the current ACEs, and the move frees the old buffer.
    bigger.release();
    bigger.acl_ = newAcl(size);
    bigger.owned_ = true;
    bigger.append(acl_);
    *this = std::move(bigger);
}

void Acl::addAces(const Ace* aces, std::size_t count) {
    // Space is reserved for all the ACEs before any is inserted, so the loop never has to grow the
    // buffer.
    reserve(nullptr, aces, count);
    for (std::size_t i = 0; i < count; ++i) {
        // An ACE already present, or added earlier in this call, is skipped.
        if (find(aces[i], 0) != -1)
            continue;
        const DWORD revision = isObjectType(aces[i].type()) ? ACL_REVISION_DS : ACL_REVISION;
        if (!AddAce(acl_, revision, canonicalIndex(aces[i].get()), aces[i].get(), aces[i].size()))
            throwError(L"Unable to add ACE to ACL", GetLastError());
    }
}

int Acl::find(const Ace& ace, DWORD start) const {
    return firstMatch(acl_, start, [&ace](const void* raw) { return ace == raw; });
}

int Acl::findSid(PSID sid, DWORD start) const {
    return firstMatch(acl_, start,
                      [sid](const void* raw) { return EqualSid(sidOf(raw), sid) != FALSE; });
}

Ace Acl::aceAt(DWORD index) const {
    return Ace(rawAceAt(acl_, index));
}

DWORD Acl::canonicalIndex(const void* rawAce) const {
    const int rank = canonicalRank(rawAce);
    if (rank < 0)
        throwError(L"Invalid ACE type", ERROR_INVALID_PARAMETER);
    // Throws when the existing ACL holds an ACE with no DACL rank, such as an audit ACE. Example:
    // ranks [0, 2, 6] and a new rank-2 ACE give index 1, so within a rank the newest ACE comes
    // first. An empty ACL gives count(), which is 0.
    const int found = firstMatch(acl_, 0, [rank](const void* raw) {
        const int existing = canonicalRank(raw);
        if (existing < 0)
            throwError(L"Unsupported ACE type in ACL", ERROR_INVALID_PARAMETER);
        return existing >= rank;
    });
    return found >= 0 ? static_cast<DWORD>(found) : count();
}

Acl operator+(const Ace& left, const Ace& right) {
    Acl acl;
    // Both ACEs go through addAces, so a right equal to left is dropped.
    acl.addAces(&left, 1);
    acl.addAces(&right, 1);
    return acl;
}

Acl operator+(const Acl& left, const Acl& right) {
    Acl acl;
    acl.assign(left.get());
    // Space for right's bytes is reserved first; append then keeps duplicates, unlike the Ace
    // forms.
    acl.reserve(right.get(), nullptr, 0);
    acl.append(right.get());
    return acl;
}

Acl operator+(const Acl& left, const Ace& ace) {
    Acl acl;
    acl.assign(left.get());
    acl.addAces(&ace, 1);
    return acl;
}

// ---- free operations

Acl deleteAcesOfSid(PACL acl, PSID sid, bool denyOnly) {
    Acl copy = copyOf(acl);
    // Deleting shifts the later ACEs down, so the index only advances when nothing was removed,
    // and count() is read again on each pass.
    for (DWORD i = 0; i < copy.count();) {
        void* ace = rawAceAt(copy.get(), i);
        const BYTE type = header(ace)->AceType;
        const bool deny = type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE;
        if (EqualSid(sidOf(ace), sid) && (!denyOnly || deny))
            deleteAt(copy, i);
        else
            ++i;
    }
    return copy;
}

Acl removeUnmappedAces(PACL acl) {
    Acl copy = copyOf(acl);
    for (DWORD i = 0; i < copy.count();) {
        if (!isMappedSid(sidOf(rawAceAt(copy.get(), i))))
            deleteAt(copy, i);
        else
            ++i;
    }
    return copy;
}

Acl mergeAceFlags(PACL acl, AccessMapping mapping) {
    std::map<Ace, BYTE> merged;
    const DWORD total = sizeOf(acl).AceCount;
    for (DWORD i = 0; i < total; ++i) {
        Ace key(rawAceAt(acl, i));
        const BYTE flags = key.flags();
        // Flags are cleared and the mask is mapped in the key, so ACEs differing only in flags
        // share one map entry.
        key.setFlags(0);
        if (mapping != nullptr)
            key.setMask(mapping(key.mask()));
        const auto [it, added] = merged.emplace(std::move(key), flags);
        if (added)
            continue;
        // Inherit-only survives only when both sides have it. Example: OBJECT_INHERIT|INHERIT_ONLY
        // merged with CONTAINER_INHERIT gives OBJECT_INHERIT|CONTAINER_INHERIT.
        const bool inheritOnly = (it->second & INHERIT_ONLY_ACE) && (flags & INHERIT_ONLY_ACE);
        it->second = static_cast<BYTE>(it->second | flags);
        if (!inheritOnly)
            it->second = static_cast<BYTE>(it->second & ~INHERIT_ONLY_ACE);
    }
    Acl result;
    for (const auto& [key, flags] : merged) {
        Ace ace(key);
        ace.setFlags(flags);
        // Map order, then canonical insertion, fixes the result order; addAces drops any exact
        // repeat.
        result.addAces(&ace, 1);
    }
    return result;
}

Acl mergeAceMasks(PACL acl, AccessMapping mapping) {
    std::map<Ace, ACCESS_MASK> merged;
    const DWORD total = sizeOf(acl).AceCount;
    for (DWORD i = 0; i < total; ++i) {
        Ace key(rawAceAt(acl, i));
        const ACCESS_MASK mask = mapping != nullptr ? mapping(key.mask()) : key.mask();
        // The mask is zeroed in the key, so ACEs with the same type, flags and SID combine by OR.
        // Example: a read ACE and a write ACE for one SID become one ACE with both rights.
        key.setMask(0);
        merged[std::move(key)] |= mask;
    }
    Acl result;
    for (const auto& [key, mask] : merged) {
        Ace ace(key);
        // Inherited and explicit versions stay separate keys, because the flag is only cleared
        // here; if both end with the same mask, addAces keeps one.
        ace.setFlags(static_cast<BYTE>(ace.flags() & ~INHERITED_ACE));
        ace.setMask(mask);
        result.addAces(&ace, 1);
    }
    return result;
}

Acl normalizeAcl(PACL acl, SE_OBJECT_TYPE type) {
    const AccessMapping mapping = type == SE_FILE_OBJECT ? fileGenericMapping : nullptr;
    // Flags are merged first with the mapping applied, then masks are merged over that result with
    // the same mapping.
    const Acl flagsMerged = mergeAceFlags(acl, mapping);
    return mergeAceMasks(flagsMerged.get(), mapping);
}

Acl defaultEveryoneAcl() {
    Ace everyone;
    // Sid::everyone supplies the SID, which create copies into the new ACE.
    everyone.create(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                    GENERIC_ALL, Sid::everyone().get());
    Acl acl;
    acl.addAces(&everyone, 1);
    return acl;
}

ACCESS_MASK fileGenericMapping(ACCESS_MASK mask) {
    constexpr struct {
        ACCESS_MASK generic;
        ACCESS_MASK specific;
    } kFileMapping[] = {
        {GENERIC_READ, FILE_GENERIC_READ},
        {GENERIC_WRITE, FILE_GENERIC_WRITE},
        {GENERIC_EXECUTE, FILE_GENERIC_EXECUTE},
        {GENERIC_ALL, FILE_ALL_ACCESS},
    };
    // Each generic bit present is replaced by its file rights, and all other bits are kept.
    // Example: GENERIC_READ|DELETE becomes FILE_GENERIC_READ|DELETE.
    for (const auto& row : kFileMapping)
        if (mask & row.generic)
            mask = (mask & ~row.generic) | row.specific;
    return mask;
}

} // namespace RunTime
