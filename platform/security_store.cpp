/*
 * Keeps Windows-style security state for a POSIX process: SID byte encoding and parsing, the
 * process token and per-thread tokens, account-name lookup, per-file security descriptors keyed by
 * device and inode, a DACL access check, and injected failures for named calls. Shared state lives
 * in the one Store returned by store() and is read and written under its lock, while a thread's
 * token is thread-local and needs no lock. File records are stored by setFileSecurity or
 * applyCreationSecurity once the file exists, and fileSecurity falls back to a default built from
 * the file's POSIX owner. checkFileAccess joins the two halves, running accessGranted on a file's
 * security against the effective token.
 */
#include "platform/security_store.h"

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/security_store_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::security {

// Lays out the binary SID: revision byte, sub-authority count, the six authority bytes as given,
// then each sub-authority as four bytes in host order; two sub-authorities give 8 + 4 * 2 = 16
// bytes.
SidBytes makeSid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subs) {
    SidBytes sid(8 + 4 * subs.size());
    sid[0] = SID_REVISION;
    sid[1] = static_cast<BYTE>(subs.size());
    std::memcpy(&sid[2], authority.Value, 6);
    std::size_t offset = 8;
    for (DWORD value : subs) {
        std::memcpy(&sid[offset], &value, 4);
        offset += 4;
    }
    return sid;
}

SidBytes sidFromString(const std::wstring& text) {
    // Only the "S-1-" prefix is accepted, with the S in either case; anything else, or "S-1-" with
    // nothing after it, yields an empty SID.
    if (text.size() < 4 || std::towupper(text[0]) != L'S' || text.compare(1, 3, L"-1-") != 0)
        return {};
    std::vector<unsigned long long> parts;
    const wchar_t* p = text.c_str() + 4;
    while (*p != 0) {
        // wcstoull would skip spaces and take a sign, so each part must start with a digit; this
        // rejects "S-1- 5" and "S-1--5".
        if (!std::iswdigit(*p))
            return {};
        wchar_t* end = nullptr;
        parts.push_back(std::wcstoull(p, &end, 10));
        p = end;
        // A dash is consumed only when more text follows, so a trailing dash as in "S-1-5-" fails
        // below, as does any other separator.
        if (*p == L'-' && p[1] != 0)
            ++p;
        else if (*p != 0)
            return {};
    }
    // The first part is the authority and must fit in 48 bits; an overflowing part saturates in
    // wcstoull and is caught here or by the 32-bit check below.
    if (parts.empty() || parts.size() > 1u + SID_MAX_SUB_AUTHORITIES || parts[0] >= (1ull << 48))
        return {};
    SidBytes sid(8 + 4 * (parts.size() - 1));
    sid[0] = SID_REVISION;
    sid[1] = static_cast<BYTE>(parts.size() - 1);
    // The authority is written big-endian: for "S-1-5-32-544" bytes 2 to 6 are zero and byte 7 is
    // 5, followed by 32 and 544 as sub-authorities.
    for (int i = 0; i < 6; ++i)
        sid[2 + i] = static_cast<BYTE>(parts[0] >> (8 * (5 - i)));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFull)
            return {};
        const DWORD value = static_cast<DWORD>(parts[i]);
        std::memcpy(&sid[8 + 4 * (i - 1)], &value, 4);
    }
    return sid;
}

// Copies exactly GetLengthSid bytes, so trailing bytes after a valid SID are dropped; null or
// invalid input gives an empty SID.
SidBytes sidBytes(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid))
        return {};
    const auto* p = static_cast<const BYTE*>(sid);
    return SidBytes(p, p + GetLengthSid(sid));
}

Store& store() {
    static auto* s = new Store; // outlives the static destructors that may still ask it
    return *s;
}

namespace {

// The calling thread's token; when empty the thread uses the process token, and other threads
// never see it.
thread_local std::shared_ptr<TokenState> t_threadToken;

TokenState stateOf(const TokenDescription& description) {
    TokenState state;
    state.user = description.user;
    // An empty owner falls back to the user SID, so every stored token has an owner to give new
    // files.
    state.owner = description.owner.empty() ? description.user : description.owner;
    state.groups = description.groups;
    state.privileges = description.privileges;
    return state;
}

} // namespace

// Builds a token from the effective uid and gids: the user and groups map to S-1-22-1-uid and
// S-1-22-2-gid, then Everyone and BUILTIN\Users are added to every token.
TokenDescription systemProcessToken() {
    TokenDescription token;
    const uid_t uid = ::geteuid();
    token.user = makeSid(SECURITY_UNIX_AUTHORITY, {UNIX_USER_RID, static_cast<DWORD>(uid)});
    // getgroups(0, nullptr) returns the supplementary count; one extra slot is kept and a failing
    // call (-1) is clamped to an empty list.
    std::vector<gid_t> gids(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int count = ::getgroups(static_cast<int>(gids.size() - 1), gids.data());
    gids.resize(static_cast<std::size_t>(std::max(count, 0)));
    // The effective gid goes first; it often also appears in the supplementary list, and the loop
    // below keeps only the first copy of each gid.
    gids.insert(gids.begin(), ::getegid());
    for (std::size_t i = 0; i < gids.size(); ++i) {
        if (std::find(gids.begin(), gids.begin() + static_cast<long>(i), gids[i]) !=
            gids.begin() + static_cast<long>(i))
            continue;
        token.groups.push_back(
            {makeSid(SECURITY_UNIX_AUTHORITY, {UNIX_GROUP_RID, static_cast<DWORD>(gids[i])})});
    }
    token.groups.push_back({makeSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID})});
    token.groups.push_back(
        {makeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS})});
    token.privileges.push_back({L"SeChangeNotifyPrivilege", true});
    // Root also gets Administrators as an owner-capable group and five privileges, all present but
    // disabled; other users get only a disabled shutdown privilege.
    if (uid == 0) {
        token.groups.push_back(
            {makeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}),
             SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER});
        for (const wchar_t* name :
             {L"SeTakeOwnershipPrivilege", L"SeBackupPrivilege", L"SeRestorePrivilege",
              L"SeDebugPrivilege", L"SeSecurityPrivilege"})
            token.privileges.push_back({name, false});
    } else {
        token.privileges.push_back({L"SeShutdownPrivilege", false});
    }
    return token;
}

// Built lazily on first use; callers keep their shared_ptr even if the token is later replaced or
// reset.
std::shared_ptr<TokenState> processToken() {
    Store& s = store();
    std::lock_guard guard(s.lock);
    if (!s.processToken)
        s.processToken = std::make_shared<TokenState>(stateOf(systemProcessToken()));
    return s.processToken;
}

std::shared_ptr<TokenState> threadToken() {
    return t_threadToken;
}

std::shared_ptr<TokenState> effectiveToken() {
    // An impersonating thread's token wins over the process token.
    return t_threadToken ? t_threadToken : processToken();
}

// Replaces the process token with a new object, so threads already holding the old one keep seeing
// it unchanged.
void setProcessToken(const TokenDescription& token) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.processToken = std::make_shared<TokenState>(stateOf(token));
}

void resetProcessToken() {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.processToken.reset();
}

void setThreadToken(const TokenDescription& token) {
    t_threadToken = std::make_shared<TokenState>(stateOf(token));
}

void revertThreadToken() {
    t_threadToken.reset();
}

void addAccount(const SidBytes& sid, const std::wstring& domain, const std::wstring& name,
                SID_NAME_USE use) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.accounts[sid] = Account{domain, name, use};
}

// Stores an empty entry rather than erasing it, so lookupAccount returns nothing for this SID
// without falling through to the well-known table or the system user and group databases.
void removeAccount(const SidBytes& sid) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.accounts[sid] = std::nullopt;
}

// Resolves in three steps: entries set by addAccount or removeAccount, then a fixed table of
// well-known SIDs, then the system's user and group databases for S-1-22 SIDs.
std::optional<Account> lookupAccount(const SidBytes& sid) {
    {
        Store& s = store();
        std::lock_guard guard(s.lock);
        const auto it = s.accounts.find(sid);
        if (it != s.accounts.end())
            return it->second;
    }
    struct WellKnown {
        const wchar_t* sid;
        const wchar_t* domain;
        const wchar_t* name;
        SID_NAME_USE use;
    };
    static const WellKnown kWellKnown[] = {
        {L"S-1-1-0", L"", L"Everyone", SidTypeWellKnownGroup},
        {L"S-1-5-18", L"NT AUTHORITY", L"SYSTEM", SidTypeWellKnownGroup},
        {L"S-1-5-32", L"BUILTIN", L"BUILTIN", SidTypeDomain},
        {L"S-1-5-32-544", L"BUILTIN", L"Administrators", SidTypeAlias},
        {L"S-1-5-32-545", L"BUILTIN", L"Users", SidTypeAlias},
        {L"S-1-5-32-546", L"BUILTIN", L"Guests", SidTypeAlias},
    };
    for (const WellKnown& known : kWellKnown)
        if (sidFromString(known.sid) == sid)
            return Account{known.domain, known.name, known.use};
    // This system's users and groups: S-1-22-1-uid and S-1-22-2-gid.
    if (sid.size() == 16 && std::memcmp(&sid[2], SECURITY_UNIX_AUTHORITY.Value, 6) == 0) {
        DWORD kind;
        DWORD id;
        std::memcpy(&kind, &sid[8], 4);
        std::memcpy(&id, &sid[12], 4);
        // If an entry's strings don't fit in this buffer the _r call fails with ERANGE and no
        // account is returned.
        std::vector<char> buffer(16384);
        if (kind == UNIX_USER_RID) {
            passwd entry{};
            passwd* found = nullptr;
            if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
                return Account{
                    L"Unix User",
                    std::wstring(found->pw_name, found->pw_name + std::strlen(found->pw_name)),
                    SidTypeUser};
        } else if (kind == UNIX_GROUP_RID) {
            group entry{};
            group* found = nullptr;
            if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
                return Account{
                    L"Unix Group",
                    std::wstring(found->gr_name, found->gr_name + std::strlen(found->gr_name)),
                    SidTypeGroup};
        }
    }
    return std::nullopt;
}

// Replaces any pending injection for this call: the next `times` calls fail with `code`.
void failNext(Call call, DWORD code, unsigned times) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.failures[call] = {code, times};
}

unsigned callCount(Call call) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    const auto it = s.calls.find(call);
    return it == s.calls.end() ? 0 : it->second;
}

// Counts every call, injected or not; a failure is returned while its remaining count is above
// zero, and each return uses one up.
std::optional<DWORD> takeInjectedFailure(Call call) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    ++s.calls[call];
    const auto it = s.failures.find(call);
    if (it == s.failures.end() || it->second.second == 0)
        return std::nullopt;
    --it->second.second;
    return it->second.first;
}

// Clears all shared state, but only the calling thread's token; tokens set on other threads stay
// in place.
void resetStore() {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.failures.clear();
    s.calls.clear();
    s.accounts.clear();
    s.files.clear();
    s.processToken.reset();
    s.windowObjects.clear();
    t_threadToken.reset();
}

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// lstat identifies a symbolic link itself, not its target; on failure the last error is set from
// errno and nothing is returned.
std::optional<std::pair<FileKey, uid_t>> statFile(const std::string& nativePath) {
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0) {
        setLastErrorFromErrno(errno, nativePath.c_str());
        return std::nullopt;
    }
    return std::make_pair(FileKey{st.st_dev, st.st_ino}, st.st_uid);
}

// Appends one ACE: type, flags, two-byte size, four-byte mask, then the SID, so a 16-byte SID
// makes a 24-byte ACE. The header is read again after the resize, which may move the buffer.
void appendAce(std::vector<BYTE>& dacl, BYTE type, BYTE flags, ACCESS_MASK mask,
               const SidBytes& sid) {
    const std::size_t at = dacl.size();
    dacl.resize(at + 8 + sid.size());
    dacl[at] = type;
    dacl[at + 1] = flags;
    const WORD size = static_cast<WORD>(8 + sid.size());
    std::memcpy(&dacl[at + 2], &size, 2);
    std::memcpy(&dacl[at + 4], &mask, 4);
    std::memcpy(&dacl[at + 8], sid.data(), sid.size());
    auto* acl = reinterpret_cast<ACL*>(dacl.data());
    acl->AclSize = static_cast<WORD>(dacl.size());
    ++acl->AceCount;
}

// Used when no record is stored: the file's POSIX owner, LocalSystem and Administrators each get
// full access, marked as inherited and inheritable.
ObjectSecurity defaultFileSecurity(uid_t uid) {
    ObjectSecurity security;
    security.owner = makeSid(SECURITY_UNIX_AUTHORITY, {UNIX_USER_RID, static_cast<DWORD>(uid)});
    std::vector<BYTE> dacl(sizeof(ACL));
    InitializeAcl(reinterpret_cast<ACL*>(dacl.data()), sizeof(ACL), ACL_REVISION);
    const BYTE inherited = INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    appendAce(dacl, ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS, security.owner);
    appendAce(dacl, ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS,
              makeSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}));
    appendAce(
        dacl, ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS,
        makeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
    security.dacl = std::move(dacl);
    return security;
}

const GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                      FILE_ALL_ACCESS};

ACCESS_MASK mapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& mapping) {
    // Clears the four generic bits and replaces each with its mapped rights; GENERIC_READ | DELETE
    // becomes DELETE | FILE_GENERIC_READ.
    ACCESS_MASK result = mask & 0x0FFFFFFF;
    if (mask & GENERIC_READ)
        result |= mapping.GenericRead;
    if (mask & GENERIC_WRITE)
        result |= mapping.GenericWrite;
    if (mask & GENERIC_EXECUTE)
        result |= mapping.GenericExecute;
    if (mask & GENERIC_ALL)
        result |= mapping.GenericAll;
    return result;
}

// The user SID always matches; a group matches only when enabled, except that deny-only groups
// still match deny ACEs.
bool tokenHolds(const TokenState& token, const SidBytes& sid, bool forDeny) {
    if (sid == token.user)
        return true;
    for (const TokenDescription::Group& g : token.groups)
        if (g.sid == sid && ((g.attributes & SE_GROUP_ENABLED) != 0 ||
                             (forDeny && (g.attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0)))
            return true;
    return false;
}

bool privilegeEnabled(const TokenState& token, const wchar_t* name) {
    for (const TokenDescription::Privilege& p : token.privileges)
        if (p.enabled && ::wcscasecmp(p.name.c_str(), name) == 0)
            return true;
    return false;
}

} // namespace

bool accessGranted(const BYTE* dacl, const SidBytes& owner, ACCESS_MASK desired) {
    // A copy: another thread may enable a privilege of the process token meanwhile.
    const std::shared_ptr<TokenState> current = effectiveToken();
    std::optional<TokenState> token;
    {
        std::lock_guard guard(store().lock);
        token = *current;
    }
    // desired is mapped so generic bits compare against the specific bits granted below.
    desired = mapGeneric(desired, kFileMapping);
    ACCESS_MASK granted = 0;
    // The owner implicitly gets READ_CONTROL and WRITE_DAC, and an enabled take-ownership
    // privilege gives WRITE_OWNER, before any ACE is read.
    if (owner == token->user || tokenHolds(*token, owner, false))
        granted |= READ_CONTROL | WRITE_DAC;
    if (privilegeEnabled(*token, L"SeTakeOwnershipPrivilege"))
        granted |= WRITE_OWNER;
    // An absent DACL grants every request; a present DACL with no ACEs grants only the implicit
    // rights above.
    if (dacl == nullptr)
        return true;
    const auto* acl = reinterpret_cast<const ACL*>(dacl);
    const BYTE* ace = dacl + sizeof(ACL);
    // ACEs are read in order and the walk stops once every desired bit is granted, so an earlier
    // allow outweighs a later deny for the same bits.
    for (WORD i = 0; i < acl->AceCount && (granted & desired) != desired; ++i) {
        WORD size;
        ACCESS_MASK mask;
        std::memcpy(&size, ace + 2, 2);
        std::memcpy(&mask, ace + 4, 4);
        const BYTE type = ace[0];
        const bool object =
            type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE;
        // Object ACE types carry their SID at byte 44 rather than right after the mask.
        const std::size_t sidOffset = object ? 44 : 8;
        // Inherit-only ACEs apply to children, not this object, and ACEs too short to hold a SID
        // are skipped.
        if ((ace[1] & INHERIT_ONLY_ACE) == 0 && size > sidOffset) {
            const SidBytes sid(ace + sidOffset, ace + size);
            // Trims the SID to its own declared length; an invalid SID becomes empty and matches
            // no user or enabled group.
            const SidBytes trimmed = sidBytes(const_cast<BYTE*>(sid.data()));
            mask = mapGeneric(mask, kFileMapping);
            const bool deny =
                type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE;
            const bool allow =
                type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE;
            // A deny fails the whole check only if it covers some desired bit not yet granted.
            if (deny && tokenHolds(*token, trimmed, true) && (mask & desired & ~granted) != 0)
                return false;
            if (allow && tokenHolds(*token, trimmed, false))
                granted |= mask;
        }
        ace += size;
    }
    return (granted & desired) == desired;
}

// Stored security wins; otherwise the default is built from the owner uid that lstat reported.
std::optional<ObjectSecurity> fileSecurity(const std::string& nativePath) {
    const auto file = statFile(nativePath);
    if (!file)
        return std::nullopt;
    Store& s = store();
    std::lock_guard guard(s.lock);
    const auto it = s.files.find(file->first);
    if (it != s.files.end())
        return it->second;
    return defaultFileSecurity(file->second);
}

// On lstat failure nothing is stored and the last error is left set.
void setFileSecurity(const std::string& nativePath, const ObjectSecurity& security) {
    const auto file = statFile(nativePath);
    if (!file)
        return;
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.files[file->first] = security;
}

std::optional<FileIdentity> fileIdentity(const std::string& nativePath) {
    const auto file = statFile(nativePath);
    if (!file)
        return std::nullopt;
    return FileIdentity{file->first.first, file->first.second};
}

// Dropping the record makes a later file with the same device and inode start again from the
// default security.
void forgetFile(const FileIdentity& file) {
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.files.erase({file.device, file.inode});
}

DWORD checkFileAccess(const std::string& nativePath, ACCESS_MASK desired) {
    const auto security = fileSecurity(nativePath);
    if (!security)
        return GetLastError();
    return accessGranted(security->dacl ? security->dacl->data() : nullptr, security->owner,
                         desired)
               ? ERROR_SUCCESS
               : ERROR_ACCESS_DENIED;
}

DWORD applyCreationSecurity(const std::string& nativePath, const SECURITY_ATTRIBUTES* attributes) {
    // Without attributes, a descriptor or a DACL in it, the entry keeps the mode it was created
    // with and no record is stored.
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr)
        return ERROR_SUCCESS;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted))
        return GetLastError();
    if (!present)
        return ERROR_SUCCESS;
    // Looked at and changed on a descriptor of the new entry, never through a link another user
    // put at its name since it was made.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return setLastErrorFromErrno(error, nativePath.c_str());
    }
    // The record is keyed by the device and inode of the opened descriptor, matching what statFile
    // finds later for the same entry.
    const FileKey file{st.st_dev, st.st_ino};
    ObjectSecurity security;
    security.owner = effectiveToken()->owner;
    mode_t others = 0;
    // A present but null DACL grants everyone everything, so others get full rights.
    if (dacl == nullptr) {
        others = 07;
    } else {
        ACL_SIZE_INFORMATION size{};
        GetAclInformation(dacl, &size, sizeof size, AclSizeInformation);
        const auto* bytes = reinterpret_cast<const BYTE*>(dacl);
        // Only the bytes in use are kept, and AclSize is rewritten to match the shorter copy.
        security.dacl = std::vector<BYTE>(bytes, bytes + size.AclBytesInUse);
        reinterpret_cast<ACL*>(security.dacl->data())->AclSize =
            static_cast<WORD>(size.AclBytesInUse);
        const SidBytes everyone = makeSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
        const SidBytes users =
            makeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
        // Only plain allow ACEs for Everyone or BUILTIN\Users shape the group and other bits;
        // every other ACE is kept in the stored DACL but leaves the mode alone.
        for (DWORD i = 0; i < size.AceCount; ++i) {
            void* ace = nullptr;
            GetAce(dacl, i, &ace);
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            const SidBytes sid = sidBytes(const_cast<DWORD*>(&allowed->SidStart));
            if (sid != everyone && sid != users)
                continue;
            const ACCESS_MASK mask = mapGeneric(allowed->Mask, kFileMapping);
            if (mask & FILE_READ_DATA)
                others |= 04;
            if (mask & (FILE_WRITE_DATA | FILE_APPEND_DATA))
                others |= 02;
            if (mask & FILE_EXECUTE)
                others |= 01;
        }
    }
    // Directories keep the execute bit for group and others; files drop it, so Everyone allowed
    // GENERIC_READ gives 0644 on a file and a null DACL gives 0666 on a file and 0777 on a
    // directory.
    const mode_t owner = S_ISDIR(st.st_mode) ? 0700 : 0600;
    const mode_t groupAndOthers =
        S_ISDIR(st.st_mode) ? (others * 010 | others) : ((others & 06) * 010 | (others & 06));
    const bool changed = ::fchmod(fd, owner | groupAndOthers) == 0;
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    if (!changed)
        return setLastErrorFromErrno(error, nativePath.c_str());
    // The record is stored only after the mode change succeeds.
    Store& s = store();
    std::lock_guard guard(s.lock);
    s.files[file] = std::move(security);
    return ERROR_SUCCESS;
}

} // namespace platform::security
