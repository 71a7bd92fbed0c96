// The stand-in store behind the token, account, window-station, desktop and object-security
// calls of platform/security.h.
//
// - The process token is made from the process's own credentials: the user S-1-22-1-<euid>,
//   the groups S-1-22-2-<gid> of the process, Everyone and Users, Administrators for root;
//   root holds the ownership, backup, restore and debug privileges.
// - Account names: the well-known SIDs the programs use, this system's users and groups, and
//   accounts a test adds.
// - Files keep a DACL and an owner in the store once one is set; until then they have an owner
//   made from their uid and an inherited DACL giving their owner, Administrators and LocalSystem
//   full access. DeleteFileW checks DELETE against that DACL.
// - Window station "winsta0" and its desktop "default" exist from the start.
// - Tests replace tokens, add accounts and make chosen calls fail.
#pragma once

#include "platform/security_types.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::security {

using SidBytes = std::vector<BYTE>;

// "S-1-5-32-544" -> the SID's bytes; empty when the text is not a SID.
SidBytes sidFromString(const std::wstring& text);
SidBytes sidBytes(PSID sid);

struct TokenDescription {
    struct Group {
        SidBytes sid;
        DWORD attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    };
    struct Privilege {
        std::wstring name; // "SeTakeOwnershipPrivilege"
        bool enabled = false;
    };
    SidBytes user;
    SidBytes owner; // empty: the user
    std::vector<Group> groups;
    std::vector<Privilege> privileges;
};

// The token made from the process's credentials.
TokenDescription systemProcessToken();
// Replaces the process token; resetProcessToken goes back to systemProcessToken().
void setProcessToken(const TokenDescription& token);
void resetProcessToken();
// The calling thread impersonates the token until revertThreadToken.
void setThreadToken(const TokenDescription& token);
void revertThreadToken();

// Accounts known besides the built-in ones; removeAccount also hides a built-in one.
void addAccount(const SidBytes& sid, const std::wstring& domain, const std::wstring& name,
                SID_NAME_USE use);
void removeAccount(const SidBytes& sid);

// The calls a test can make fail, and count.
enum class Call {
    OpenProcessToken,
    OpenThreadToken,
    GetTokenInformation,
    LookupAccountSid,
    GetSecurityInfo,
    SetSecurityInfo,
    GetNamedSecurityInfo,
    SetNamedSecurityInfo,
    DeleteFile,
    MoveFile,
};
// The next `times` calls fail with code (a Win32 call then sets it as last error).
void failNext(Call call, DWORD code, unsigned times = 1);
unsigned callCount(Call call);
// Forgets injected failures, counts, test accounts, tokens and stored object security.
void resetStore();

// Used by the call implementations: consumes one injected failure and counts the call.
std::optional<DWORD> takeInjectedFailure(Call call);

// The security kept for an object: owner, DACL (nothing = a null DACL, open to everybody)
// and whether it is protected from inheritance.
struct ObjectSecurity {
    SidBytes owner;
    std::optional<std::vector<BYTE>> dacl;
    bool isProtected = false;
};

// The security of a file or folder (native path); nothing with last error set when it does not
// exist.
std::optional<ObjectSecurity> fileSecurity(const std::string& nativePath);
void setFileSecurity(const std::string& nativePath, const ObjectSecurity& security);
// The identity under which the store keeps a file's security (it follows renames); drop it
// when the file is deleted.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};
std::optional<FileIdentity> fileIdentity(const std::string& nativePath);
void forgetFile(const FileIdentity& file);
// ERROR_SUCCESS when the calling thread's token is granted desired on the file by its DACL,
// else ERROR_ACCESS_DENIED (or the code of a failed look-up).
DWORD checkFileAccess(const std::string& nativePath, ACCESS_MASK desired);
// Records the DACL of the attributes' descriptor for a new file or folder and gives it the
// permission bits that DACL implies: the owner always has all, group and others what the
// ACEs of Everyone and Users allow (read, write, traverse).
DWORD applyCreationSecurity(const std::string& nativePath, const SECURITY_ATTRIBUTES* attributes);

// Whether the token (thread's, else process's) is granted desired by the DACL (null: all).
bool accessGranted(const BYTE* dacl, const SidBytes& owner, ACCESS_MASK desired);

} // namespace platform::security
