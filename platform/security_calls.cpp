// Tokens, privileges, account names and object security, answered from the stand-in store.
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/path_map.h"
#include "platform/security.h"
#include "platform/security_store_state.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

using namespace platform::security;

namespace {

// Sets the thread's last error and returns FALSE, the failure form of the BOOL calls.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// A token handle. The state is shared by pointer, so a change through one handle shows through
// every handle on the same state. The access field is the mask given at open, and each call checks
// it against TOKEN_QUERY, TOKEN_DUPLICATE or TOKEN_ADJUST_PRIVILEGES.
struct TokenObject : platform::KernelObject {
    TokenObject(std::shared_ptr<TokenState> state, DWORD access)
        : state(std::move(state)), access(access) {}
    std::shared_ptr<TokenState> state;
    DWORD access;
};

// The handle of a window station or desktop. Its key, "winsta:" or "desktop:" plus the name,
// selects the entry in store().windowObjects, so two opens of one name share one security.
struct WindowObject : platform::KernelObject {
    explicit WindowObject(std::wstring key) : key(std::move(key)) {}
    std::wstring key;
};

HANDLE openToken(std::shared_ptr<TokenState> state, DWORD access) {
    return platform::makeHandle(std::make_shared<TokenObject>(std::move(state), access));
}

// The privileges by name with the LUIDs the system gives them.
constexpr struct {
    const wchar_t* name;
    DWORD luid;
} kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},
    {L"SeAssignPrimaryTokenPrivilege", 3},
    {L"SeLockMemoryPrivilege", 4},
    {L"SeIncreaseQuotaPrivilege", 5},
    {L"SeMachineAccountPrivilege", 6},
    {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},
    {L"SeTakeOwnershipPrivilege", 9},
    {L"SeLoadDriverPrivilege", 10},
    {L"SeSystemProfilePrivilege", 11},
    {L"SeSystemtimePrivilege", 12},
    {L"SeProfileSingleProcessPrivilege", 13},
    {L"SeIncreaseBasePriorityPrivilege", 14},
    {L"SeCreatePagefilePrivilege", 15},
    {L"SeCreatePermanentPrivilege", 16},
    {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},
    {L"SeShutdownPrivilege", 19},
    {L"SeDebugPrivilege", 20},
    {L"SeAuditPrivilege", 21},
    {L"SeSystemEnvironmentPrivilege", 22},
    {L"SeChangeNotifyPrivilege", 23},
    {L"SeRemoteShutdownPrivilege", 24},
    {L"SeUndockPrivilege", 25},
    {L"SeSyncAgentPrivilege", 26},
    {L"SeEnableDelegationPrivilege", 27},
    {L"SeManageVolumePrivilege", 28},
    {L"SeImpersonatePrivilege", 29},
    {L"SeCreateGlobalPrivilege", 30},
};

// Case-insensitive, so "sedebugprivilege" gives 20. Returns 0 for a name not in the table, which
// LookupPrivilegeValueW turns into ERROR_NO_SUCH_PRIVILEGE.
DWORD luidOfName(const std::wstring& name) {
    for (const auto& p : kPrivileges)
        if (::wcscasecmp(p.name, name.c_str()) == 0)
            return p.luid;
    return 0;
}

// Rounds up to a multiple of 8, so the SID or ACL placed after a header starts aligned: 20 becomes
// 24, and 24 stays 24.
std::size_t alignUp(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// One LocalAlloc block: the descriptor, then the owner SID, then the DACL.
PSECURITY_DESCRIPTOR packDescriptor(const ObjectSecurity& security, SECURITY_INFORMATION what,
                                    PSID* owner, PSID* group, PACL* dacl, PACL* sacl) {
    // With a 40-byte descriptor and a 12-byte owner SID, the owner starts at 40 and the DACL at
    // alignUp(52) = 56.
    const std::size_t ownerAt = alignUp(sizeof(SECURITY_DESCRIPTOR));
    const std::size_t daclAt = alignUp(ownerAt + security.owner.size());
    const std::size_t daclSize = security.dacl ? security.dacl->size() : 0;
    // LPTR zero-fills, so the padding between the parts is zero.
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, daclAt + daclSize));
    if (block == nullptr)
        return nullptr;
    auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(block);
    InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
    std::memcpy(block + ownerAt, security.owner.data(), security.owner.size());
    sd->Owner = block + ownerAt;
    if (security.dacl) {
        std::memcpy(block + daclAt, security.dacl->data(), daclSize);
        SetSecurityDescriptorDacl(sd, TRUE, reinterpret_cast<PACL>(block + daclAt), FALSE);
    } else {
        // A missing stored DACL is passed on as a present but null DACL.
        SetSecurityDescriptorDacl(sd, TRUE, nullptr, FALSE);
    }
    if (security.isProtected)
        sd->Control |= SE_DACL_PROTECTED;
    // Owner and DACL pointers are given only for the parts that what asks for. Group and SACL come
    // back null every time.
    if (owner != nullptr)
        *owner = (what & OWNER_SECURITY_INFORMATION) ? sd->Owner : nullptr;
    if (group != nullptr)
        *group = nullptr;
    if (dacl != nullptr)
        *dacl = (what & DACL_SECURITY_INFORMATION) ? sd->Dacl : nullptr;
    if (sacl != nullptr)
        *sacl = nullptr;
    return sd;
}

// Copies only the bytes in use, as GetAclInformation reports them, and shrinks AclSize to that
// count, so the stored ACL has no free tail. For example, a 256-byte buffer holding the 8-byte
// header and ACEs of 20 and 24 bytes becomes 52 bytes.
std::vector<BYTE> copyAcl(PACL acl) {
    ACL_SIZE_INFORMATION size{};
    GetAclInformation(acl, &size, sizeof size, AclSizeInformation);
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    std::vector<BYTE> copy(bytes, bytes + size.AclBytesInUse);
    reinterpret_cast<ACL*>(copy.data())->AclSize = static_cast<WORD>(size.AclBytesInUse);
    return copy;
}

// A token may name as owner its user, or a group carrying SE_GROUP_OWNER. SetNamedSecurityInfoW
// refuses any other owner with ERROR_INVALID_OWNER.
bool tokenMayOwn(const TokenState& token, const SidBytes& sid) {
    if (sid == token.user)
        return true;
    for (const TokenDescription::Group& g : token.groups)
        if (g.sid == sid && (g.attributes & SE_GROUP_OWNER) != 0)
            return true;
    return false;
}

// Window names are matched without case by lowering each character before they become keys.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The owner is LocalSystem. The DACL allows the given rights to LocalSystem and to the
// Administrators alias, in that order.
ObjectSecurity defaultWindowSecurity(ACCESS_MASK all) {
    ObjectSecurity security;
    security.owner = makeSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});
    BYTE buffer[256];
    auto* acl = reinterpret_cast<PACL>(buffer);
    InitializeAcl(acl, sizeof buffer, ACL_REVISION);
    for (const SidBytes& sid :
         {security.owner,
          makeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS})}) {
        // ACE layout: byte 0 is the type, byte 1 the flags (left 0), bytes 2–3 the ACE size, bytes
        // 4–7 the mask, then the SID. A 12-byte SID gives a 20-byte ACE.
        BYTE ace[8 + SECURITY_MAX_SID_SIZE] = {};
        ace[0] = ACCESS_ALLOWED_ACE_TYPE;
        const WORD size = static_cast<WORD>(8 + sid.size());
        std::memcpy(ace + 2, &size, 2);
        std::memcpy(ace + 4, &all, 4);
        std::memcpy(ace + 8, sid.data(), sid.size());
        // MAXDWORD appends, which keeps the order of the list.
        AddAce(acl, ACL_REVISION, MAXDWORD, ace, size);
    }
    security.dacl = copyAcl(acl);
    return security;
}

// Opens a window station or desktop of the store, making the built-in ones on first use.
HANDLE openWindowObject(const std::wstring& key, bool create, const SECURITY_ATTRIBUTES* sa) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    // Only the first open of a key makes its entry. A later create of an existing key just opens
    // it and ignores sa.
    if (s.windowObjects.find(key) == s.windowObjects.end()) {
        // winsta0 and its desktop default exist without a create. Any other name opened before it
        // is created fails with ERROR_FILE_NOT_FOUND.
        const bool builtIn = key == L"winsta:winsta0" || key == L"desktop:default";
        if (!builtIn && !create) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        ObjectSecurity security = defaultWindowSecurity(
            key.starts_with(L"winsta:") ? STANDARD_RIGHTS_REQUIRED | WINSTA_ALL_ACCESS
                                        : STANDARD_RIGHTS_REQUIRED | DESKTOP_ALL_ACCESS);
        // A DACL in the caller's descriptor replaces the default one, and a present null DACL is
        // stored as none. The owner stays LocalSystem.
        if (sa != nullptr && sa->lpSecurityDescriptor != nullptr) {
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            PACL dacl = nullptr;
            if (GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted) &&
                present)
                security.dacl = dacl ? std::optional(copyAcl(dacl)) : std::nullopt;
        }
        s.windowObjects[key] = std::move(security);
    }
    // Each open makes a new handle on the same entry.
    return platform::makeHandle(std::make_shared<WindowObject>(key));
}

} // namespace

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    // A failure the store supplies for this call is returned before any other check, and the same
    // holds in the other calls that ask for one.
    if (const auto code = takeInjectedFailure(Call::OpenProcessToken))
        return fail(*code);
    // Only the handle GetCurrentProcess gives is accepted.
    if (process != GetCurrentProcess())
        return fail(ERROR_ACCESS_DENIED);
    *token = openToken(processToken(), access);
    return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL /*openAsSelf*/, HANDLE* token) {
    if (const auto code = takeInjectedFailure(Call::OpenThreadToken))
        return fail(*code);
    if (thread != GetCurrentThread())
        return fail(ERROR_ACCESS_DENIED);
    std::shared_ptr<TokenState> state = threadToken();
    // No token held for this thread means it does not impersonate, so the call fails with
    // ERROR_NO_TOKEN.
    if (!state)
        return fail(ERROR_NO_TOKEN);
    *token = openToken(std::move(state), access);
    return TRUE;
}

BOOL DuplicateTokenEx(HANDLE token, DWORD access, const SECURITY_ATTRIBUTES* /*attributes*/,
                      SECURITY_IMPERSONATION_LEVEL /*level*/, TOKEN_TYPE /*type*/,
                      HANDLE* newToken) {
    const auto object = platform::objectOf<TokenObject>(token);
    if (!object || newToken == nullptr)
        return fail(ERROR_INVALID_HANDLE);
    if ((object->access & TOKEN_DUPLICATE) == 0)
        return fail(ERROR_ACCESS_DENIED);
    // The duplicate is a separate state, copied under the store lock so that a concurrent
    // AdjustTokenPrivileges cannot be seen half done. Later changes to either token do not reach
    // the other. Level, type and attributes are not used.
    std::shared_ptr<TokenState> copy;
    {
        std::lock_guard guard(store().lock);
        copy = std::make_shared<TokenState>(*object->state);
    }
    constexpr DWORD kTokenAllAccess = 0x000F01FF;
    *newToken = openToken(std::move(copy), (access & MAXIMUM_ALLOWED) ? kTokenAllAccess : access);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD length,
                         DWORD* returnLength) {
    if (const auto code = takeInjectedFailure(Call::GetTokenInformation))
        return fail(*code);
    const auto object = platform::objectOf<TokenObject>(token);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    if ((object->access & TOKEN_QUERY) == 0)
        return fail(ERROR_ACCESS_DENIED);
    TokenState state;
    {
        std::lock_guard guard(store().lock); // AdjustTokenPrivileges may change it meanwhile
        state = *object->state;
    }
    // A call with a null or short buffer stores the size needed in *returnLength and fails with
    // ERROR_INSUFFICIENT_BUFFER, so callers ask twice.
    std::size_t needed = 0;
    switch (kind) {
    case TokenUser:
        needed = alignUp(sizeof(TOKEN_USER)) + state.user.size();
        break;
    case TokenOwner:
        needed = alignUp(sizeof(TOKEN_OWNER)) + state.owner.size();
        break;
    // The entry array follows the count, and the SIDs follow back to back after an aligned gap.
    // With an 8-byte header and 16-byte entries, two groups put the first SID at 40.
    case TokenGroups:
        needed = alignUp(offsetof(TOKEN_GROUPS, Groups) +
                         state.groups.size() * sizeof(SID_AND_ATTRIBUTES));
        for (const TokenDescription::Group& g : state.groups)
            needed += g.sid.size();
        break;
    // No SIDs here: each privilege is only a LUID and its attributes.
    case TokenPrivileges:
        needed = offsetof(TOKEN_PRIVILEGES, Privileges) +
                 state.privileges.size() * sizeof(LUID_AND_ATTRIBUTES);
        break;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
    // The size reported is never less than sizeof(TOKEN_GROUPS), even for an empty group or
    // privilege list.
    needed = std::max(needed, sizeof(TOKEN_GROUPS));
    *returnLength = static_cast<DWORD>(needed);
    if (buffer == nullptr || length < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    auto* out = static_cast<BYTE*>(buffer);
    switch (kind) {
    case TokenUser: {
        auto* user = static_cast<TOKEN_USER*>(buffer);
        BYTE* sid = out + alignUp(sizeof(TOKEN_USER));
        std::memcpy(sid, state.user.data(), state.user.size());
        // The user's attributes are reported as 0.
        user->User = {sid, 0};
        break;
    }
    case TokenOwner: {
        BYTE* sid = out + alignUp(sizeof(TOKEN_OWNER));
        std::memcpy(sid, state.owner.data(), state.owner.size());
        static_cast<TOKEN_OWNER*>(buffer)->Owner = sid;
        break;
    }
    case TokenGroups: {
        auto* groups = static_cast<TOKEN_GROUPS*>(buffer);
        groups->GroupCount = static_cast<DWORD>(state.groups.size());
        BYTE* sid = out + alignUp(offsetof(TOKEN_GROUPS, Groups) +
                                  state.groups.size() * sizeof(SID_AND_ATTRIBUTES));
        auto* entries = reinterpret_cast<SID_AND_ATTRIBUTES*>(out + offsetof(TOKEN_GROUPS, Groups));
        // Each entry points at its own SID copy inside the caller's buffer, so the buffer must
        // outlive those pointers.
        for (std::size_t i = 0; i < state.groups.size(); ++i) {
            std::memcpy(sid, state.groups[i].sid.data(), state.groups[i].sid.size());
            entries[i] = {sid, state.groups[i].attributes};
            sid += state.groups[i].sid.size();
        }
        break;
    }
    default: {
        auto* privileges = static_cast<TOKEN_PRIVILEGES*>(buffer);
        privileges->PrivilegeCount = static_cast<DWORD>(state.privileges.size());
        auto* entries =
            reinterpret_cast<LUID_AND_ATTRIBUTES*>(out + offsetof(TOKEN_PRIVILEGES, Privileges));
        for (std::size_t i = 0; i < state.privileges.size(); ++i)
            entries[i] = {{luidOfName(state.privileges[i].name), 0},
                          state.privileges[i].enabled ? SE_PRIVILEGE_ENABLED : DWORD{0}};
        break;
    }
    }
    return TRUE;
}

BOOL LookupPrivilegeValueW(const wchar_t* /*systemName*/, const wchar_t* name, LUID* luid) {
    // A null name and an unknown name fail the same way, since 0 is no LUID in the table.
    const DWORD value = name == nullptr ? 0 : luidOfName(name);
    if (value == 0)
        return fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = {value, 0};
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                           DWORD /*length*/, TOKEN_PRIVILEGES* /*previous*/,
                           DWORD* /*returnLength*/) {
    const auto object = platform::objectOf<TokenObject>(token);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0)
        return fail(ERROR_ACCESS_DENIED);
    std::lock_guard guard(store().lock);
    TokenState& state = *object->state;
    // Disabling all ignores newState and always succeeds.
    if (disableAll) {
        for (TokenDescription::Privilege& p : state.privileges)
            p.enabled = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    bool allAssigned = true;
    // Each requested LUID enables or disables its privilege by SE_PRIVILEGE_ENABLED, and a LUID
    // the token lacks is skipped. The call still returns TRUE, so only the last error reports
    // ERROR_NOT_ALL_ASSIGNED. For example, asking for 20 and 17 on a token holding only
    // SeDebugPrivilege sets the first and reports not all assigned. The previous state is never
    // written.
    for (DWORD i = 0; newState != nullptr && i < newState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& wanted = newState->Privileges[i];
        bool found = false;
        for (TokenDescription::Privilege& p : state.privileges)
            if (luidOfName(p.name) == wanted.Luid.LowPart && wanted.Luid.HighPart == 0) {
                p.enabled = (wanted.Attributes & SE_PRIVILEGE_ENABLED) != 0;
                found = true;
            }
        allAssigned = allAssigned && found;
    }
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL LookupAccountSidW(const wchar_t* /*systemName*/, PSID sid, wchar_t* name, DWORD* nameCount,
                       wchar_t* domain, DWORD* domainCount, SID_NAME_USE* use) {
    if (const auto code = takeInjectedFailure(Call::LookupAccountSid))
        return fail(*code);
    if (!IsValidSid(sid))
        return fail(ERROR_INVALID_SID);
    const std::optional<Account> account = lookupAccount(sidBytes(sid));
    if (!account)
        return fail(ERROR_NONE_MAPPED);
    // The counts needed include the terminator: a name of 14 characters needs 15.
    const DWORD needName = static_cast<DWORD>(account->name.size() + 1);
    const DWORD needDomain = static_cast<DWORD>(account->domain.size() + 1);
    // One short buffer or null pointer returns both sizes needed, and nothing is copied.
    if (*nameCount < needName || *domainCount < needDomain || name == nullptr ||
        domain == nullptr) {
        *nameCount = needName;
        *domainCount = needDomain;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // On success the counts become the lengths without the terminator.
    std::wmemcpy(name, account->name.c_str(), needName);
    std::wmemcpy(domain, account->domain.c_str(), needDomain);
    *nameCount = needName - 1;
    *domainCount = needDomain - 1;
    if (use != nullptr)
        *use = account->use;
    return TRUE;
}

DWORD GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                      PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if (const auto code = takeInjectedFailure(Call::GetSecurityInfo))
        return *code;
    // Only window stations and desktops are answered here; files go through GetNamedSecurityInfoW.
    const auto window = platform::objectOf<WindowObject>(object);
    if (type != SE_WINDOW_OBJECT || !window)
        return ERROR_INVALID_HANDLE;
    // The entry is copied under the lock and packed outside it, so the caller gets a snapshot.
    ObjectSecurity security;
    {
        Store& s = store();
        std::lock_guard guard(s.lock);
        security = s.windowObjects[window->key];
    }
    PSECURITY_DESCRIPTOR sd = packDescriptor(security, what, owner, group, dacl, sacl);
    if (sd == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // With no descriptor pointer given, the block is freed at once.
    if (descriptor != nullptr)
        *descriptor = sd;
    else
        LocalFree(sd);
    return ERROR_SUCCESS;
}

DWORD SetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                      PSID /*group*/, PACL dacl, PACL /*sacl*/) {
    if (const auto code = takeInjectedFailure(Call::SetSecurityInfo))
        return *code;
    const auto window = platform::objectOf<WindowObject>(object);
    if (type != SE_WINDOW_OBJECT || !window)
        return ERROR_INVALID_HANDLE;
    // The ACL is checked before the lock is taken. No access check is made for window objects, and
    // the group and SACL are not used.
    if ((what & DACL_SECURITY_INFORMATION) && dacl != nullptr && !IsValidAcl(dacl))
        return ERROR_INVALID_ACL;
    Store& s = store();
    std::lock_guard guard(s.lock);
    ObjectSecurity& security = s.windowObjects[window->key];
    if (what & OWNER_SECURITY_INFORMATION)
        security.owner = sidBytes(owner);
    // A null DACL is stored as none.
    if (what & DACL_SECURITY_INFORMATION)
        security.dacl = dacl ? std::optional(copyAcl(dacl)) : std::nullopt;
    return ERROR_SUCCESS;
}

DWORD GetNamedSecurityInfoW(const wchar_t* name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor) {
    if (const auto code = takeInjectedFailure(Call::GetNamedSecurityInfo))
        return *code;
    // Only files by name are handled here, and the Windows path is mapped to a native one first.
    if (type != SE_FILE_OBJECT || name == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto security = fileSecurity(platform::windowsToNativePath(name));
    // On failure the thread's last error is returned as the code.
    if (!security)
        return GetLastError();
    PSECURITY_DESCRIPTOR sd = packDescriptor(*security, what, owner, group, dacl, sacl);
    if (sd == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (descriptor != nullptr)
        *descriptor = sd;
    else
        LocalFree(sd);
    return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(const wchar_t* name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                            PSID owner, PSID /*group*/, PACL dacl, PACL /*sacl*/) {
    if (const auto code = takeInjectedFailure(Call::SetNamedSecurityInfo))
        return *code;
    if (type != SE_FILE_OBJECT || name == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::string path = platform::windowsToNativePath(name);
    auto security = fileSecurity(path);
    if (!security)
        return GetLastError();
    // The checks run owner first, then DACL, and the file is written once at the end, so a refused
    // step leaves it unchanged.
    const std::shared_ptr<TokenState> token = effectiveToken();
    // current is the DACL as it was before this call. Both checks below use it, the DACL check
    // with the owner as already updated.
    const BYTE* current = security->dacl ? security->dacl->data() : nullptr;
    if (what & OWNER_SECURITY_INFORMATION) {
        const SidBytes newOwner = sidBytes(owner);
        if (newOwner.empty())
            return ERROR_INVALID_SID;
        if (!tokenMayOwn(*token, newOwner))
            return ERROR_INVALID_OWNER;
        // A token whose user is the current owner may pass ownership on; any other token needs
        // WRITE_OWNER granted by the DACL.
        if (security->owner != token->user && !accessGranted(current, security->owner, WRITE_OWNER))
            return ERROR_ACCESS_DENIED;
        security->owner = newOwner;
    }
    if (what & DACL_SECURITY_INFORMATION) {
        if (dacl != nullptr && !IsValidAcl(dacl))
            return ERROR_INVALID_ACL;
        if (!accessGranted(current, security->owner, WRITE_DAC))
            return ERROR_ACCESS_DENIED;
        security->dacl = dacl ? std::optional(copyAcl(dacl)) : std::nullopt;
        // PROTECTED wins when both protection flags are given. With neither flag, the setting
        // keeps its old value.
        if (what & PROTECTED_DACL_SECURITY_INFORMATION)
            security->isProtected = true;
        else if (what & UNPROTECTED_DACL_SECURITY_INFORMATION)
            security->isProtected = false;
    }
    setFileSecurity(path, *security);
    return ERROR_SUCCESS;
}

HWINSTA OpenWindowStationW(const wchar_t* name, BOOL /*inherit*/, ACCESS_MASK /*access*/) {
    // A null name becomes empty, and "WinSta0" and "winsta0" open the same entry.
    return openWindowObject(L"winsta:" + lower(name ? name : L""), false, nullptr);
}

HWINSTA CreateWindowStationW(const wchar_t* name, DWORD /*flags*/, ACCESS_MASK /*access*/,
                             SECURITY_ATTRIBUTES* attributes) {
    return openWindowObject(L"winsta:" + lower(name ? name : L""), true, attributes);
}

BOOL CloseWindowStation(HWINSTA station) {
    // Only window-object handles are closed here. Any other handle fails with ERROR_INVALID_HANDLE
    // and stays open.
    return platform::objectOf<WindowObject>(station) ? CloseHandle(station)
                                                     : fail(ERROR_INVALID_HANDLE);
}

HDESK OpenDesktopW(const wchar_t* name, DWORD /*flags*/, BOOL /*inherit*/, ACCESS_MASK /*access*/) {
    // Desktops are looked up by name alone, not within a window station.
    return openWindowObject(L"desktop:" + lower(name ? name : L""), false, nullptr);
}

BOOL CloseDesktop(HDESK desktop) {
    return platform::objectOf<WindowObject>(desktop) ? CloseHandle(desktop)
                                                     : fail(ERROR_INVALID_HANDLE);
}

namespace {
// Guards g_processStation, which starts null and is filled by the first GetProcessWindowStation.
std::mutex g_stationLock;
HWINSTA g_processStation = nullptr;
} // namespace

HWINSTA GetProcessWindowStation() {
    std::lock_guard guard(g_stationLock);
    // Opened once, then returned on every later call.
    if (g_processStation == nullptr)
        g_processStation = openWindowObject(L"winsta:winsta0", false, nullptr);
    return g_processStation;
}

BOOL SetProcessWindowStation(HWINSTA station) {
    const auto object = platform::objectOf<WindowObject>(station);
    // Desktop handles are refused by their key prefix.
    if (!object || !object->key.starts_with(L"winsta:"))
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard guard(g_stationLock);
    // The caller's handle is stored as it is, not duplicated. A station held before is replaced
    // without being closed.
    g_processStation = station;
    return TRUE;
}
