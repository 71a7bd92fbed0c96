/*
 * Holds SIDs as malloc'd copies and answers questions about the current or a given process's
 * token. Sid objects come from a raw PSID, from an authority plus sub-authorities, or from a
 * token's owner or user. Account names are resolved lazily with LookupAccountSidW. Each lookup
 * first asks the process-wide cache hook, falls back to it again on failure, and feeds it the
 * result. Token helpers open the thread's impersonation token before the process token, read
 * variable-size token information with a size probe followed by a second call, and search the
 * groups or privileges it holds.
 */
#include "runtime/sid.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/security.h"
#include "runtime/auto_handle.h"
#include "runtime/run_time_errors.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace RunTime {
namespace {

// The process-wide account-name cache hook: the current cache object (none unless a program
// installs one) and the saved ones.
class SidNameCacheHolder {
public:
    ~SidNameCacheHolder() {
        std::lock_guard guard(lock_);
        if (!saved_.empty()) {
            if (saved_.back() != current_)
                delete current_;
            current_ = saved_.back();
            saved_.pop_back();
        } else {
            delete current_;
            current_ = nullptr;
        }
        saved_.clear();
        delete current_;
        current_ = nullptr;
    }

    // With no cache installed this returns false, so callers go on to the system lookup.
    bool lookup(const Sid& sid, bool fallback, std::wstring& domain, std::wstring& name) {
        std::lock_guard guard(lock_);
        return current_ != nullptr && current_->lookup(sid, fallback, domain, name);
    }

    void store(const Sid& sid, const std::wstring& domain, const std::wstring& name) {
        std::lock_guard guard(lock_);
        if (current_ != nullptr)
            current_->store(sid, domain, name);
    }

private:
    std::mutex lock_;
    SidNameCache* current_ = nullptr;
    std::deque<SidNameCache*> saved_;
};

// A single holder serves the whole process; its mutex serialises cache calls from all threads.
SidNameCacheHolder g_nameCache;

// This is the first-try buffer length in characters. Longer names take the retry path in
// lookupName, and isMapped only looks at the error code.
constexpr DWORD kNameBuffer = 32;

// The thread's impersonation token, else the process token, of the current process.
HANDLE openCurrentToken(DWORD access) {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), access, FALSE, &token))
        return token;
    // ERROR_NO_TOKEN means the thread is not impersonating, which is the only case that falls back
    // to the process token; any other failure raises.
    if (GetLastError() != ERROR_NO_TOKEN)
        throwError(L"Unable to open a thread token", GetLastError());
    if (!OpenProcessToken(GetCurrentProcess(), access, &token))
        throwError(L"Unable to open a process token", GetLastError());
    return token;
}

HANDLE openProcessToken(HANDLE process, DWORD access) {
    // The current-process pseudo-handle is routed through openCurrentToken, so an impersonating
    // thread's token wins over the process token.
    if (process == GetCurrentProcess())
        return openCurrentToken(access);
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, access, &token))
        throwError(L"Unable to open process token", GetLastError());
    return token;
}

// A malloc'd buffer with the token information of one class.
std::unique_ptr<BYTE, FreeDeleter> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                                    const wchar_t* failure) {
    DWORD size = 0;
    // The size probe is expected to fail with ERROR_INSUFFICIENT_BUFFER and store the needed byte
    // count in size.
    if (!GetTokenInformation(token, kind, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throwError(failure, GetLastError());
    std::unique_ptr<BYTE, FreeDeleter> buffer(static_cast<BYTE*>(std::malloc(size)));
    if (!buffer)
        throwError(L"Unable to allocate (%d) bytes", 0, static_cast<int>(size));
    if (!GetTokenInformation(token, kind, buffer.get(), size, &size))
        throwError(failure, GetLastError());
    return buffer;
}

Sid fromToken(HANDLE process, TOKEN_INFORMATION_CLASS kind) {
    const AutoHandle token(openProcessToken(process, TOKEN_READ));
    const auto info = tokenInformation(token.get(), kind, L"Unable to get token information");
    // TOKEN_OWNER and TOKEN_USER lay out the SID pointer differently. The pointer aims into info,
    // so Sid(sid) copies the SID before info is freed on return.
    PSID sid = kind == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(info.get())->Owner
                                  : reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid;
    return Sid(sid);
}

bool groupsContain(const TOKEN_GROUPS& groups, PSID sid, bool skipDenyOnly) {
    // When skipDenyOnly is set, a matching group marked SE_GROUP_USE_FOR_DENY_ONLY counts as
    // absent.
    for (DWORD i = 0; i < groups.GroupCount; ++i)
        if (EqualSid(groups.Groups[i].Sid, sid) &&
            !(skipDenyOnly && (groups.Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0))
            return true;
    return false;
}

TokenGroupsBuffer groupsOf(HANDLE token) {
    // A null token stands for the current thread's or process's token.
    return token == nullptr ? currentTokenGroups(GetCurrentProcess()) : tokenGroups(token);
}

LUID privilegeValue(const wchar_t* name, const wchar_t* failure) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, name, &luid))
        throwError(failure, GetLastError(), name);
    return luid;
}

} // namespace

Sid::Sid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subAuthorities) {
    PSID sid = nullptr;
    // The SID is allocated with every sub-authority zero and the values are written in below,
    // which lets the initializer list have any length the API accepts.
    if (!AllocateAndInitializeSid(&authority, static_cast<BYTE>(subAuthorities.size()), 0, 0, 0, 0,
                                  0, 0, 0, 0, &sid))
        throwError(L"Unable to allocate and initialize sid", GetLastError());
    // This guard frees the FreeSid-allocated original on every exit, including a throw from
    // assign. assign keeps only a malloc'd copy, so the two allocators never mix.
    const std::unique_ptr<void, void* (*)(PSID)> release(sid, FreeSid);
    DWORD index = 0;
    for (DWORD value : subAuthorities)
        *GetSidSubAuthority(sid, index++) = value;
    assign(sid);
}

Sid::Sid(Sid&& other) noexcept
    : sid_(other.sid_), name_(std::move(other.name_)), domain_(std::move(other.domain_)),
      use_(other.use_) {
    // The moved-from Sid is left empty, and its destructor's free(nullptr) does nothing.
    other.sid_ = nullptr;
    other.use_ = SidTypeUnknown;
}

Sid& Sid::operator=(Sid&& other) noexcept {
    if (this != &other) {
        std::free(sid_);
        sid_ = other.sid_;
        other.sid_ = nullptr;
        name_ = std::move(other.name_);
        domain_ = std::move(other.domain_);
        use_ = other.use_;
        other.use_ = SidTypeUnknown;
    }
    return *this;
}

void Sid::assign(PSID sid) {
    // The cached name, domain and use belong to the old SID, so they are cleared with it.
    if (sid_ != nullptr) {
        std::free(sid_);
        sid_ = nullptr;
        name_.clear();
        domain_.clear();
        use_ = SidTypeUnknown;
    }
    if (sid == nullptr)
        return;
    if (!IsValidSid(sid))
        throwError(L"Invalid sid", GetLastError());
    const DWORD length = GetLengthSid(sid);
    PSID copy = std::malloc(length);
    if (copy == nullptr)
        throwError(L"Unable to allocate (%d) bytes", 0, static_cast<int>(length));
    if (!CopySid(length, copy, sid)) {
        // The error is read before free, which may change it.
        const DWORD code = GetLastError();
        std::free(copy);
        throwError(L"Unable to copy sid", code);
    }
    sid_ = copy;
}

Sid Sid::administrators() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
}
Sid Sid::users() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
}
Sid Sid::guests() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS});
}
Sid Sid::localSystem() {
    return Sid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});
}
Sid Sid::everyone() {
    return Sid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
}

Sid Sid::fromTokenOwner(HANDLE process) {
    return fromToken(process, TokenOwner);
}

Sid Sid::fromTokenUser(HANDLE process) {
    return fromToken(process, TokenUser);
}

bool Sid::isMapped() const {
    wchar_t name[kNameBuffer];
    wchar_t domain[kNameBuffer];
    DWORD nameCount = kNameBuffer;
    DWORD domainCount = kNameBuffer;
    SID_NAME_USE use;
    // Any error other than ERROR_NONE_MAPPED counts as mapped, including a buffer too small for a
    // long name.
    return LookupAccountSidW(nullptr, sid_, name, &nameCount, domain, &domainCount, &use) ||
           GetLastError() != ERROR_NONE_MAPPED;
}

void Sid::lookupName(const wchar_t* systemName) {
    // On a cache hit, use_ keeps its previous value because the cache supplies only domain and
    // name.
    if (g_nameCache.lookup(*this, false, domain_, name_))
        return;
    wchar_t name[kNameBuffer];
    wchar_t domain[kNameBuffer];
    DWORD nameCount = kNameBuffer;
    DWORD domainCount = kNameBuffer;
    // The fallback asks the cache once more with fallback set. If that also fails,
    // ERROR_NONE_MAPPED is raised whatever the real lookup error was.
    const auto fail = [this] {
        if (!g_nameCache.lookup(*this, true, domain_, name_))
            throwError(L"Unable to lookup name for SID", ERROR_NONE_MAPPED);
    };
    if (LookupAccountSidW(systemName, sid_, name, &nameCount, domain, &domainCount, &use_)) {
        name_ = name;
        domain_ = domain;
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // After ERROR_INSUFFICIENT_BUFFER the counts hold the sizes needed including the
        // terminator: a 40-character name gives nameCount 41, so the buffers below get 41 slots.
        name_.assign(nameCount > 0 ? nameCount - 1 : 0, L'\0');
        domain_.assign(domainCount > 0 ? domainCount - 1 : 0, L'\0');
        std::wstring nameBuffer(nameCount, L'\0');
        std::wstring domainBuffer(domainCount, L'\0');
        if (LookupAccountSidW(systemName, sid_, nameBuffer.data(), &nameCount, domainBuffer.data(),
                              &domainCount, &use_)) {
            // Assigning through c_str() stops at the first null, so the terminator slot is dropped
            // and name_ gets exactly the characters returned.
            name_ = nameBuffer.c_str();
            domain_ = domainBuffer.c_str();
        } else {
            fail();
        }
    } else {
        fail();
    }
    // A result that came from the fallback cache is stored back into the cache as well.
    g_nameCache.store(*this, domain_, name_);
}

std::wstring Sid::name() {
    if (name_.empty())
        lookupName(nullptr);
    return name_;
}

std::wstring Sid::domain() {
    if (domain_.empty())
        lookupName(nullptr);
    return domain_;
}

std::wstring Sid::fullName() {
    if (!isMapped())
        return sidToString(sid_);
    // name() runs first and fills both name_ and domain_, so the domain() call that follows needs
    // no second lookup.
    const std::wstring account = name();
    return domain() + L"\\" + account;
}

std::wstring sidToString(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        throwError(L"Unable to convert a SID to it's string form", GetLastError());
    std::wstring result = text;
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is freed with LocalFree
    // once copied.
    LocalFree(text);
    return result;
}

TokenGroupsBuffer currentTokenGroups(HANDLE process) {
    const AutoHandle token(openProcessToken(process, TOKEN_READ));
    return tokenGroups(token.get());
}

TokenGroupsBuffer tokenGroups(HANDLE token) {
    // Starting at 256 bytes avoids a second call for small group lists. On
    // ERROR_INSUFFICIENT_BUFFER the failed call has already set size to what is needed.
    DWORD size = 256;
    TokenGroupsBuffer buffer(static_cast<TOKEN_GROUPS*>(std::malloc(size)));
    if (!buffer)
        throwError(L"Unable to allocate (%d) bytes", 0, static_cast<int>(size));
    if (GetTokenInformation(token, TokenGroups, buffer.get(), size, &size))
        return buffer;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throwError(L"Unable to get token information", GetLastError());
    buffer.reset(static_cast<TOKEN_GROUPS*>(std::malloc(size)));
    if (!buffer)
        throwError(L"Unable to allocate (%d) bytes", 0, static_cast<int>(size));
    if (!GetTokenInformation(token, TokenGroups, buffer.get(), size, &size))
        throwError(L"Unable to get token information", GetLastError());
    return buffer;
}

bool isAdministratorToken(HANDLE token) {
    const TokenGroupsBuffer groups = groupsOf(token);
    // Deny-only membership is skipped here, so a token holding Administrators only for deny is
    // reported as not an administrator.
    return groupsContain(*groups, Sid::administrators().get(), true);
}

int tokenGroupLevel(HANDLE token) {
    const TokenGroupsBuffer groups = groupsOf(token);
    // The checks go from most to least privileged, so a token in both Administrators and Users
    // gets 0; deny-only entries count at every level.
    if (groupsContain(*groups, Sid::administrators().get(), false))
        return 0;
    if (groupsContain(*groups, Sid::users().get(), false))
        return 1;
    if (groupsContain(*groups, Sid::guests().get(), false))
        return 2;
    return 1;
}

bool hasPrivilege(const wchar_t* name) {
    const LUID luid = privilegeValue(name, L"The privilege (%s) is not found");
    const AutoHandle token(openCurrentToken(TOKEN_QUERY));
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        throwError(L"Unable to get token privileges", GetLastError());
    std::unique_ptr<TOKEN_PRIVILEGES, FreeDeleter> privileges(
        static_cast<TOKEN_PRIVILEGES*>(std::malloc(size)));
    if (!privileges)
        throwError(L"Unable to allocate memory for token privileges (%d) bytes", 0,
                   static_cast<int>(size));
    if (!GetTokenInformation(token.get(), TokenPrivileges, privileges.get(), size, &size))
        throwError(L"Unable to get token privileges", GetLastError());
    // Only the LUID is compared, so a privilege counts whether it is enabled or not.
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        if (privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
            privileges->Privileges[i].Luid.HighPart == luid.HighPart)
            return true;
    return false;
}

void enablePrivilege(const wchar_t* name) {
    const LUID luid = privilegeValue(name, L"Unable to find privilege (%s)");
    const AutoHandle token(openCurrentToken(TOKEN_ADJUST_PRIVILEGES));
    TOKEN_PRIVILEGES wanted{1, {{luid, SE_PRIVILEGE_ENABLED}}};
    // AdjustTokenPrivileges also succeeds when the privilege is not held, reporting
    // ERROR_NOT_ALL_ASSIGNED through GetLastError; checking GetLastError turns that case into a
    // raise.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &wanted, sizeof wanted, nullptr, nullptr) ||
        GetLastError() != ERROR_SUCCESS)
        throwError(L"Unable to adjust privilege (%s)", GetLastError(), name);
}

} // namespace RunTime
