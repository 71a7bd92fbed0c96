// Security attributes for new named kernel objects and folders: well-known SIDs (VSID), a list
// of explicit access entries (SecurityBuilder) and the descriptor built from it
// (SecurityDescriptor), whose attributes() go to the Create* calls.
#pragma once

#include "platform/security_types.h"

#include <vector>

class VSID {
public:
    // Takes a SID allocated by the C heap (heapAllocated) or by AllocateAndInitializeSid.
    VSID(PSID sid, bool heapAllocated) : sid_(sid), heapAllocated_(heapAllocated) {}
    ~VSID();
    VSID(VSID&& other) noexcept : sid_(other.sid_), heapAllocated_(other.heapAllocated_) {
        other.sid_ = nullptr;
    }
    VSID(const VSID&) = delete;
    VSID& operator=(const VSID&) = delete;
    VSID& operator=(VSID&&) = delete;

    PSID get() const { return sid_; }

    static VSID everyone(); // S-1-1-0
    static VSID admins();   // S-1-5-32-544
    static VSID system();   // S-1-5-18

private:
    PSID sid_;
    bool heapAllocated_;
};

class SecurityBuilder {
public:
    class Entry {
    public:
        Entry(PSID sid, DWORD access, DWORD inheritance, bool isGroup);
        Entry(const Entry& other);
        Entry& operator=(const Entry&) = delete;
        ~Entry();
        const EXPLICIT_ACCESS_W& access() const { return access_; }

    private:
        void adoptSid(PSID sid);
        PSID sid_ = nullptr;
        EXPLICIT_ACCESS_W access_{};
    };

    // One entry granting access (SET_ACCESS), inherited by sub-folders and files.
    static SecurityBuilder allow(PSID sid, DWORD access, bool isGroup);
    static SecurityBuilder allow(PSID sid, DWORD access, DWORD inheritance, bool isGroup);

    const std::vector<Entry>& entries() const { return entries_; }
    // The left operand's entries followed by the right operand's.
    friend SecurityBuilder operator+(const SecurityBuilder& left, const SecurityBuilder& right);

private:
    std::vector<Entry> entries_;
};

class SecurityDescriptor {
public:
    SecurityDescriptor(const SecurityBuilder& builder, bool inheritHandle);
    ~SecurityDescriptor();
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    PACL acl() const { return acl_; }

private:
    PACL acl_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};
