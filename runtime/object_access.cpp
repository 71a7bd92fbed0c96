/*
 * Grants a SID full access to a window station or desktop, and reads, rewrites and takes over the
 * DACL of named objects. allowOnWindowStation and allowOnDesktop read the object's DACL and hand
 * it to grantFullAccess. That function turns a null DACL into the Everyone list, expands the
 * generic rights of the SID's allow ACEs through the object kind's mapping, and appends a
 * full-access allow ACE only when none already covers everything. takeOwnershipAndGrantAccess
 * calls takeOwnership, reads the DACL through namedObjectDacl, passes it through normalizeAcl and
 * removeTokenDenyAces, adds owner and LocalSystem allow ACEs and writes it with
 * setNamedObjectDacl. The only state shared between calls is the pause function used between
 * window-station read attempts.
 */
#include "runtime/object_access.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/security.h"
#include "runtime/buffers.h"
#include "runtime/log_manager.h"
#include "runtime/long_path.h"
#include "runtime/run_time_errors.h"
#include "runtime/sid.h"
#include "runtime/vsync_object.h"

#include <atomic>

namespace RunTime {
namespace {

// setWindowStationRetrySleep swaps this, and each failed read loads it again, so a replacement
// takes effect at the next pause even while another thread is retrying.
std::atomic<RetrySleep> g_retrySleep{cancelableSleep};

// With these values a window station whose DACL can never be read costs six pauses, about 1.2 s,
// before the error is raised, because the pause also runs after the last failed read.
constexpr int kWindowStationAttempts = 6;
constexpr DWORD kWindowStationPauseMs = 200;

// The rights that make up full access to an object kind and what each generic right adds.
struct ObjectRights {
    ACCESS_MASK full;
    GENERIC_MAPPING generic;
};
// The first field is what hasFullAccess requires; the four masks are what expandGeneric adds for
// GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE and GENERIC_ALL, in that order.
constexpr ObjectRights kWindowStationRights = {0xF037F, {0x20303, 0x2001C, 0x20060, 0xF037F}};
constexpr ObjectRights kDesktopRights = {0xF01FF, {0x20041, 0x200BE, 0x20100, 0xF01FF}};

// Each generic bit that is set ORs in its mapped rights and stays set itself, which is harmless
// because hasFullAccess masks the result with full. For example an ACE holding only GENERIC_ALL
// counts as full access, since in both tables the GenericAll mask equals full.
ACCESS_MASK expandGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& generic) {
    if (mask & GENERIC_READ)
        mask |= generic.GenericRead;
    if (mask & GENERIC_WRITE)
        mask |= generic.GenericWrite;
    if (mask & GENERIC_EXECUTE)
        mask |= generic.GenericExecute;
    if (mask & GENERIC_ALL)
        mask |= generic.GenericAll;
    return mask;
}

// Whether an allow ACE of sid already grants every right of full access. Deny ACEs of the SID
// take rights away and never count as access.
bool hasFullAccess(const Acl& acl, PSID sid, const ObjectRights& rights) {
    // The loop takes findSid to give the index of the next ACE of sid at or after the start index,
    // -1 when there is none; restarting at i + 1 visits each ACE of the SID once, in order.
    for (int i = acl.findSid(sid, 0); i != -1; i = acl.findSid(sid, static_cast<DWORD>(i) + 1)) {
        const Ace ace = acl.aceAt(static_cast<DWORD>(i));
        const bool allow =
            ace.type() == ACCESS_ALLOWED_ACE_TYPE || ace.type() == ACCESS_ALLOWED_OBJECT_ACE_TYPE;
        // Rights are not summed across ACEs: one allow ACE alone must cover full, so two ACEs that
        // each hold half the rights still lead to a new ACE being added.
        if (allow && (expandGeneric(ace.mask(), rights.generic) & rights.full) == rights.full)
            return true;
    }
    return false;
}

// The working copy of an object's DACL; a null DACL becomes the Everyone entry it stands for.
Acl workingAcl(PACL dacl) {
    if (dacl == nullptr)
        return defaultEveryoneAcl();
    Acl acl;
    acl.assign(dacl);
    return acl;
}

// Adds an allow ACE of full access for sid to the object's DACL unless an allow ACE already
// gives it (then the message names the user). Returns the result of the write.
DWORD grantFullAccess(HANDLE object, PACL dacl, PSID sid, const ObjectRights& rights,
                      const wchar_t* alreadyMessage) {
    Acl acl = workingAcl(dacl);
    if (hasFullAccess(acl, sid, rights)) {
        Sid user(sid);
        logMessage(LogLevel::Info, alreadyMessage, user.fullName().c_str());
        return ERROR_SUCCESS;
    }
    // Reached only when no single allow ACE of sid covers full, whatever deny ACEs the list holds.
    Ace ace;
    ace.create(ACCESS_ALLOWED_ACE_TYPE, 0, rights.full, sid);
    acl.addAces(&ace, 1);
    // SE_WINDOW_OBJECT fits both window stations and desktops, so this one writer serves both
    // kinds; the handle needs WRITE_DAC for the call to succeed.
    return SetSecurityInfo(object, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                           acl.get(), nullptr);
}

// Used only in messages, so the names they show lack the long-path prefix.
std::wstring shownName(const std::wstring& name) {
    return stripLongPathPrefix(name);
}

} // namespace

// A null argument puts cancelableSleep back, so the stored pause is never null; the previous pause
// is returned so a test can restore it.
RetrySleep setWindowStationRetrySleep(RetrySleep sleep) {
    return g_retrySleep.exchange(sleep != nullptr ? sleep : cancelableSleep);
}

void allowOnWindowStation(const WindowStationHolder& station, PSID sid) {
    // Null when the station has no name; this is the value passed to both window-station messages.
    const wchar_t* stationName = station.name.empty() ? nullptr : station.name.c_str();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    for (int attempt = 1;; ++attempt) {
        const DWORD read =
            GetSecurityInfo(station.handle, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor);
        if (read == ERROR_SUCCESS)
            break;
        g_retrySleep.load()(kWindowStationPauseMs);
        if (attempt == kWindowStationAttempts)
            throwError(L"Unable to get a winstation (%s) security", read, stationName);
    }
    // Built only after a successful read. dacl points into this descriptor, so the guard keeps it
    // valid through the write and frees it when the function returns, whether normally or by a
    // throw.
    const LocalMemoryGuard freeDescriptor(descriptor);
    const DWORD result = grantFullAccess(station.handle, dacl, sid, kWindowStationRights,
                                         L"Winstation already has required access for user %s");
    if (result != ERROR_SUCCESS)
        throwError(L"Unable to set a winstation (%s) security", result, stationName);
}

void allowOnDesktop(const DesktopHolder& desktop, PSID sid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // Unlike the window station, a desktop's DACL is read once, with no retry and no pause.
    const DWORD result =
        GetSecurityInfo(desktop.handle, SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &dacl, nullptr, &descriptor);
    // Set before the result check, so whatever the call left in descriptor is released even when
    // throwError raises.
    const LocalMemoryGuard freeDescriptor(descriptor);
    if (result != ERROR_SUCCESS)
        throwError(L"Unable to get a desktop security", result);
    const DWORD written = grantFullAccess(desktop.handle, dacl, sid, kDesktopRights,
                                          L"Desktop already has required access for user %s");
    if (written != ERROR_SUCCESS)
        throwError(L"Unable to set a desktop security", written);
}

Acl namedObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    const DWORD result = GetNamedSecurityInfoW(name.c_str(), type, DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, &dacl, nullptr, &descriptor);
    const LocalMemoryGuard freeDescriptor(descriptor);
    if (result != ERROR_SUCCESS)
        throwError(L"Unable to get the object (%s) security info", result, shownName(name).c_str());
    // workingAcl copies the DACL before freeDescriptor releases the memory it points into.
    return workingAcl(dacl);
}

void setNamedObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type, PACL acl) {
    const Acl mapped = removeUnmappedAces(acl);
    // PROTECTED_DACL_SECURITY_INFORMATION stops the object from inheriting ACEs from its parent,
    // so the written list is the whole DACL.
    const SECURITY_INFORMATION what =
        PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD result =
        SetNamedSecurityInfoW(name.c_str(), type, what, nullptr, nullptr, mapped.get(), nullptr);
    // takeOwnership raises on its own failure, so the second write runs only after the token's
    // owner SID owns the object; any other error, or a second refusal, raises below.
    if (result == ERROR_ACCESS_DENIED) {
        takeOwnership(name, type);
        result = SetNamedSecurityInfoW(name.c_str(), type, what, nullptr, nullptr, mapped.get(),
                                       nullptr);
    }
    if (result != ERROR_SUCCESS)
        throwError(L"Unable to set the object (%s) security info", result, shownName(name).c_str());
}

void takeOwnership(const std::wstring& name, SE_OBJECT_TYPE type) {
    // Enabled only when the token holds it; without it the owner change may still succeed where
    // the current DACL allows it.
    if (hasPrivilege(L"SeTakeOwnershipPrivilege"))
        enablePrivilege(L"SeTakeOwnershipPrivilege");
    // The token's owner SID, which may be a group rather than the token's user.
    const Sid owner = Sid::fromTokenOwner(GetCurrentProcess());
    const DWORD result = SetNamedSecurityInfoW(name.c_str(), type, OWNER_SECURITY_INFORMATION,
                                               owner.get(), nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
        throwError(L"Unable to set the object (%s) owner", result, shownName(name).c_str());
}

void takeOwnershipAndGrantAccess(const std::wstring& name, SE_OBJECT_TYPE type,
                                 ACCESS_MASK access) {
    // Ownership comes first, since an owner may read and write the DACL even when the DACL grants
    // it nothing.
    takeOwnership(name, type);
    const Sid owner = Sid::fromTokenOwner(GetCurrentProcess());
    const Sid system = Sid::localSystem();
    const Acl current = namedObjectDacl(name, type);
    const Acl normalised = normalizeAcl(current.get(), type);
    const Acl cleaned = removeTokenDenyAces(normalised.get());
    Ace ownerAce;
    ownerAce.create(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, access,
                    owner.get());
    Ace systemAce;
    systemAce.create(ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, access,
                     system.get());
    // The two new ACEs go on the left of the join; both carry object and container inheritance so
    // files and folders below can inherit them. setNamedObjectDacl may take ownership again if
    // this write is refused.
    const Acl granted = (ownerAce + systemAce) + cleaned;
    setNamedObjectDacl(name, type, granted.get());
}

Acl removeTokenDenyAces(PACL acl) {
    Acl result;
    result.assign(acl);
    const TokenGroupsBuffer groups = currentTokenGroups(GetCurrentProcess());
    // Every group SID of the token, then the user, the owner and LocalSystem, go through
    // deleteAcesOfSid, each call working on the result of the one before.
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        result = deleteAcesOfSid(result.get(), groups->Groups[i].Sid, true);
    const Sid user = Sid::fromTokenUser(GetCurrentProcess());
    result = deleteAcesOfSid(result.get(), user.get(), true);
    const Sid owner = Sid::fromTokenOwner(GetCurrentProcess());
    // Skipped when the owner is the user, whose ACEs were handled just above.
    if (!EqualSid(owner.get(), user.get()))
        result = deleteAcesOfSid(result.get(), owner.get(), true);
    return deleteAcesOfSid(result.get(), Sid::localSystem().get(), true);
}

} // namespace RunTime
