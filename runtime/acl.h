// Access-control entries and lists edited as buffers in the system's byte layouts: build, copy,
// search, insert in canonical order (explicit denies, explicit allows, inherited denies,
// inherited allows), delete and normalise. Failures raise through RunTime::throwError.
#pragma once

#include "platform/security_types.h"

#include <cstddef>

namespace RunTime {

class Acl;

class Ace {
public:
    Ace() = default;
    // A copy of a raw ACE of a supported type.
    explicit Ace(const void* rawAce);
    Ace(const Ace& other) : Ace(other.ace_) {}
    Ace& operator=(const Ace& other);
    Ace(Ace&& other) noexcept : ace_(other.ace_), owned_(other.owned_) {
        other.ace_ = nullptr;
        other.owned_ = false;
    }
    ~Ace() { release(); }

    // ACCESS_ALLOWED, ACCESS_DENIED, SYSTEM_AUDIT, SYSTEM_ALARM and their object forms.
    void create(BYTE type, BYTE flags, ACCESS_MASK mask, PSID sid);
    // The object forms only.
    void createObject(BYTE type, BYTE flags, ACCESS_MASK mask, DWORD objectFlags,
                      const GUID& objectType, const GUID& inheritedObjectType, PSID sid);
    void release();

    ACE_HEADER* get() const { return static_cast<ACE_HEADER*>(ace_); }
    BYTE type() const { return get()->AceType; }
    BYTE flags() const { return get()->AceFlags; }
    WORD size() const { return get()->AceSize; }
    ACCESS_MASK mask() const;
    void setFlags(BYTE flags) { get()->AceFlags = flags; }
    void setMask(ACCESS_MASK mask);
    PSID sid() const;
    DWORD objectFlags() const;
    GUID objectType() const;
    GUID inheritedObjectType() const;

    // The same type, header, mask and object fields, and an equal SID.
    bool operator==(const void* rawAce) const;
    bool operator==(const Ace& other) const { return *this == other.ace_; }
    // A strict weak order: type, then the fixed part as unsigned bytes, then the shorter SID,
    // then the SID bytes.
    bool operator<(const Ace& other) const;

private:
    void* ace_ = nullptr;
    bool owned_ = false;
};

class Acl {
public:
    // A fresh, empty ACL of 268 bytes.
    Acl() { reset(); }
    Acl(Acl&& other) noexcept : acl_(other.acl_), owned_(other.owned_) {
        other.acl_ = nullptr;
        other.owned_ = false;
    }
    Acl& operator=(Acl&& other) noexcept;
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
    ~Acl() { release(); }

    PACL get() const { return acl_; }
    DWORD count() const;
    void reset();
    void release();
    // Replaces the content by the ACEs of acl, re-inserted in canonical order.
    void assign(PACL acl);
    // Inserts every ACE of acl at its canonical place, duplicates included.
    void append(PACL acl);
    DWORD requiredSize(PACL other, const Ace* aces, std::size_t count) const;
    // Grows the buffer (to twice the need) when the ACEs would not fit.
    void reserve(PACL other, const Ace* aces, std::size_t count);
    // Inserts each ACE not yet present at its canonical place.
    void addAces(const Ace* aces, std::size_t count);
    // The index of the first ACE at or after start equal to ace, or of the first whose SID
    // equals sid; -1 when there is none.
    int find(const Ace& ace, DWORD start) const;
    int findSid(PSID sid, DWORD start) const;
    Ace aceAt(DWORD index) const;
    // Where an ACE of this type and flags goes: before the first ACE of the same or a later rank.
    DWORD canonicalIndex(const void* rawAce) const;

private:
    PACL acl_ = nullptr;
    bool owned_ = false;
};

Acl operator+(const Ace& left, const Ace& right);
Acl operator+(const Acl& left, const Acl& right);
Acl operator+(const Acl& acl, const Ace& ace);

using AccessMapping = ACCESS_MASK (*)(ACCESS_MASK);

// Copies of acl without the ACEs of sid (with denyOnly, without its deny ACEs only).
Acl deleteAcesOfSid(PACL acl, PSID sid, bool denyOnly);
// A copy without the ACEs whose SID the system cannot name.
Acl removeUnmappedAces(PACL acl);
// ACEs differing only in flags merged, then those differing only in mask; all made explicit;
// for files the generic rights replaced by the file rights.
Acl normalizeAcl(PACL acl, SE_OBJECT_TYPE type);
Acl mergeAceFlags(PACL acl, AccessMapping mapping);
Acl mergeAceMasks(PACL acl, AccessMapping mapping);
// The edit form of a null DACL: Everyone, GENERIC_ALL, inherited by folders and files.
Acl defaultEveryoneAcl();
ACCESS_MASK fileGenericMapping(ACCESS_MASK mask);

} // namespace RunTime
