// The security calls of the programs: SIDs, ACLs and security descriptors as plain data, and
// tokens, privileges, account names, window stations, desktops and object DACLs answered by the
// stand-in store of platform/security_store.h. Failures return FALSE (or a Win32 code where the
// Windows call returns one) and set the thread's last error.
#pragma once

#include "platform/security_types.h"

#include <string>

// SIDs.
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
BOOL EqualSid(PSID a, PSID b);
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* sid);
void* FreeSid(PSID sid);
DWORD* GetSidSubAuthority(PSID sid, DWORD index);
BYTE* GetSidSubAuthorityCount(PSID sid);
// "S-1-5-32-544"; the string is freed with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, wchar_t** text);

// ACLs.
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL IsValidAcl(PACL acl);
// Inserts the ACEs of a list of listLength bytes before index start (MAXDWORD or any index past
// the last ACE appends).
BOOL AddAce(PACL acl, DWORD revision, DWORD start, void* aceList, DWORD listLength);
BOOL GetAce(PACL acl, DWORD index, void** ace);
BOOL DeleteAce(PACL acl, DWORD index);
BOOL GetAclInformation(PACL acl, void* information, DWORD length, ACL_INFORMATION_CLASS kind);
// A new ACL (LocalAlloc) holding one ACE per entry, denies before allows. Returns a Win32 code.
DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl);

// Security descriptors.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl,
                               BOOL* defaulted);

// Tokens. The process token is the stand-in store's; a thread impersonates when the store holds
// a token for it.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD length,
                         DWORD* returnLength);
BOOL LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD length,
                           TOKEN_PRIVILEGES* previous, DWORD* returnLength);

enum SECURITY_IMPERSONATION_LEVEL : int {
    SecurityAnonymous = 0,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
};
enum TOKEN_TYPE : int { TokenPrimary = 1, TokenImpersonation };
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
// A new token with a copy of the token's user, groups and privileges.
BOOL DuplicateTokenEx(HANDLE token, DWORD access, const SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* newToken);

// Account names. name and domain counts are in characters; on ERROR_INSUFFICIENT_BUFFER they
// receive the sizes needed, terminator included.
BOOL LookupAccountSidW(const wchar_t* systemName, PSID sid, wchar_t* name, DWORD* nameCount,
                       wchar_t* domain, DWORD* domainCount, SID_NAME_USE* use);

// Object security. The descriptor returned is one LocalAlloc block that the parts point into.
DWORD GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                      PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
DWORD SetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                      PSID group, PACL dacl, PACL sacl);
DWORD GetNamedSecurityInfoW(const wchar_t* name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor);
DWORD SetNamedSecurityInfoW(const wchar_t* name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                            PSID owner, PSID group, PACL dacl, PACL sacl);

// Window stations and desktops of the stand-in store ("winsta0" with its desktop "default").
HWINSTA OpenWindowStationW(const wchar_t* name, BOOL inherit, ACCESS_MASK access);
HWINSTA CreateWindowStationW(const wchar_t* name, DWORD flags, ACCESS_MASK access,
                             SECURITY_ATTRIBUTES* attributes);
BOOL CloseWindowStation(HWINSTA station);
// A desktop of the store by name ("default" exists from the start).
HDESK OpenDesktopW(const wchar_t* name, DWORD flags, BOOL inherit, ACCESS_MASK access);
BOOL CloseDesktop(HDESK desktop);
// The process's window station ("winsta0" until another is set); the handle is not closed.
HWINSTA GetProcessWindowStation();
BOOL SetProcessWindowStation(HWINSTA station);
