// The binary layouts and constants of security identifiers, access-control entries and lists,
// security descriptors and token information, with their Windows sizes and values. They are
// plain little-endian data, built and parsed byte for byte.
#pragma once

#include "platform/uuid.h"
#include "platform/win_types.h"

#include <cstddef>

using PSID = void*;
using ACCESS_MASK = DWORD;
using SECURITY_INFORMATION = DWORD;
using SECURITY_DESCRIPTOR_CONTROL = WORD;

// The six bytes hold one number, most significant byte first: {0,0,0,0,0,5} is authority 5,
// written as "S-1-5-…".
struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6]; // big-endian 48-bit authority
};

// Revision, sub-authority count, the authority, then the sub-authorities (32 bits each).
struct SID {
    // The SID is variable-length: SubAuthority[1] only names the first of SubAuthorityCount 32-bit
    // values that follow the 8 fixed bytes, so a SID with n sub-authorities takes 8 + 4n bytes.
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};
constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
// 8 fixed bytes plus 4 for each of at most 15 sub-authorities: 8 + 60 = 68 bytes.
constexpr DWORD SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NULL_SID_AUTHORITY = {{0, 0, 0, 0, 0, 0}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
// Accounts of this system's own users and groups: S-1-22-1-uid and S-1-22-2-gid.
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_UNIX_AUTHORITY = {{0, 0, 0, 0, 0, 22}};
// Relative identifiers appended to an authority: under SECURITY_NT_AUTHORITY, 32 then 544 gives
// Administrators, S-1-5-32-544, and 32 then 545 gives Users; Everyone is SECURITY_WORLD_AUTHORITY
// with the single RID 0, S-1-1-0.
constexpr DWORD SECURITY_WORLD_RID = 0;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;
constexpr DWORD DOMAIN_ALIAS_RID_GUESTS = 546;
// The first sub-authority under SECURITY_UNIX_AUTHORITY; the uid or gid follows it as the second.
constexpr DWORD UNIX_USER_RID = 1;
constexpr DWORD UNIX_GROUP_RID = 2;

// Numbering starts at 1, so the values run from SidTypeUser = 1 to SidTypeLabel = 10 and zero is
// not a kind.
enum SID_NAME_USE : int {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
};

// ACL header: revision, padding, total size in bytes, ACE count, padding; the ACEs follow.
struct ACL {
    // The header is 8 bytes (1 + 1 + 2 + 2 + 2); AclSize counts those 8 bytes plus all AceCount
    // entries after them.
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;
constexpr DWORD ACL_REVISION = 2;
constexpr DWORD ACL_REVISION_DS = 4;
constexpr DWORD MAX_ACL_SIZE = 0xFFFF; // the size field is 16 bits
constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// AceSize is the length of the whole entry, header included, so a parser steps from one ACE to the
// next by adding AceSize.
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
// ACCESS_ALLOWED, ACCESS_DENIED, SYSTEM_AUDIT and SYSTEM_ALARM share this layout.
struct ACCESS_ALLOWED_ACE {
    // SidStart is only the first 4 bytes of the trustee's SID, which continues past the end of the
    // struct; the SID begins 8 bytes into the ACE.
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};
// The object forms carry both GUIDs whatever Flags says.
struct ACCESS_ALLOWED_OBJECT_ACE {
    // The SID begins at 4 (header) + 4 (mask) + 4 (flags) + 16 + 16 (the two GUIDs) = 44 bytes, as
    // checked below.
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD Flags;
    GUID ObjectType;
    GUID InheritedObjectType;
    DWORD SidStart;
};
// These offsets pin the layouts to the byte positions the parsers and builders use; a padding
// change would break the build rather than the data.
static_assert(offsetof(ACCESS_ALLOWED_ACE, SidStart) == 8);
static_assert(offsetof(ACCESS_ALLOWED_OBJECT_ACE, SidStart) == 44);

// Types 0 to 3 use the plain layout and types 5 to 8 the object layout above.
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE SYSTEM_AUDIT_ACE_TYPE = 2;
constexpr BYTE SYSTEM_ALARM_ACE_TYPE = 3;
constexpr BYTE ACCESS_ALLOWED_COMPOUND_ACE_TYPE = 4;
constexpr BYTE ACCESS_ALLOWED_OBJECT_ACE_TYPE = 5;
constexpr BYTE ACCESS_DENIED_OBJECT_ACE_TYPE = 6;
constexpr BYTE SYSTEM_AUDIT_OBJECT_ACE_TYPE = 7;
constexpr BYTE SYSTEM_ALARM_OBJECT_ACE_TYPE = 8;

// Bits of ACE_HEADER::AceFlags; they combine, e.g. OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE =
// 0x03.
constexpr BYTE OBJECT_INHERIT_ACE = 0x01;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x02;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr BYTE INHERIT_ONLY_ACE = 0x08;
constexpr BYTE INHERITED_ACE = 0x10;

// Bits of the object ACE's Flags field.
constexpr DWORD ACE_OBJECT_TYPE_PRESENT = 0x1;
constexpr DWORD ACE_INHERITED_OBJECT_TYPE_PRESENT = 0x2;

// Numbering starts at 1: revision is 1, size is 2.
enum ACL_INFORMATION_CLASS : int { AclRevisionInformation = 1, AclSizeInformation };
struct ACL_REVISION_INFORMATION {
    DWORD AclRevision;
};
struct ACL_SIZE_INFORMATION {
    DWORD AceCount;
    DWORD AclBytesInUse;
    DWORD AclBytesFree;
};

// Access rights (the standard and generic ones are in win_types.h).
constexpr ACCESS_MASK STANDARD_RIGHTS_EXECUTE = READ_CONTROL;

// Pairs sharing a value name the same bit for a file and for a folder, e.g. 0x0001 is reading data
// or listing a directory.
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_LIST_DIRECTORY = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_ADD_FILE = 0x0002;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK FILE_ADD_SUBDIRECTORY = 0x0004;
constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
constexpr ACCESS_MASK FILE_TRAVERSE = 0x0020;
constexpr ACCESS_MASK FILE_DELETE_CHILD = 0x0040;
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
// The nine file-specific bits 0x1FF together with the standard required rights and SYNCHRONIZE;
// the value is checked below.
constexpr ACCESS_MASK FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;
constexpr ACCESS_MASK FILE_GENERIC_READ =
    STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_WRITE = STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA |
                                           FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
                                           FILE_APPEND_DATA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_EXECUTE =
    STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;
// Pins the composites to their Windows values; e.g. 0x120089 is 0x1 (read data) | 0x8 (read EA) |
// 0x80 (read attributes), with the remaining 0x120000 from the standard read right and
// SYNCHRONIZE.
static_assert(FILE_GENERIC_READ == 0x120089 && FILE_GENERIC_WRITE == 0x120116 &&
              FILE_GENERIC_EXECUTE == 0x1200A0 && FILE_ALL_ACCESS == 0x1F01FF);

// The specific rights each generic right stands for when a mask is mapped.
struct GENERIC_MAPPING {
    ACCESS_MASK GenericRead;
    ACCESS_MASK GenericWrite;
    ACCESS_MASK GenericExecute;
    ACCESS_MASK GenericAll;
};

// Security descriptors (absolute form: the parts are pointers).
struct SECURITY_DESCRIPTOR {
    // Its size depends on the pointer size, so SECURITY_DESCRIPTOR_MIN_LENGTH follows it; with
    // 8-byte pointers that is 4 header bytes, 4 of padding and 32 of pointers, 40 in all.
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PRESENT = 0x0004;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_DEFAULTED = 0x0008;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PROTECTED = 0x1000;

// Bits choosing which parts of a descriptor a get or set call handles; they combine, e.g. owner
// and DACL is 0x5.
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;
constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;

enum SE_OBJECT_TYPE : int {
    // Numbering follows the declaration order: SE_FILE_OBJECT is 1 and SE_WINDOW_OBJECT 7.
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT,
    SE_SERVICE,
    SE_PRINTER,
    SE_REGISTRY_KEY,
    SE_LMSHARE,
    SE_KERNEL_OBJECT,
    SE_WINDOW_OBJECT,
};

// Explicit access descriptions (SetEntriesInAcl).
enum ACCESS_MODE : int {
    // The values follow the declaration order, 0 to 4.
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS,
    SET_ACCESS,
    DENY_ACCESS,
    REVOKE_ACCESS,
};
enum TRUSTEE_FORM : int { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME };
enum TRUSTEE_TYPE : int {
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER,
    TRUSTEE_IS_GROUP,
    TRUSTEE_IS_DOMAIN,
    TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP,
};
enum MULTIPLE_TRUSTEE_OPERATION : int { NO_MULTIPLE_TRUSTEE = 0, TRUSTEE_IS_IMPERSONATE };
struct TRUSTEE_W {
    TRUSTEE_W* pMultipleTrustee;
    MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    wchar_t* ptstrName; // the PSID for TRUSTEE_IS_SID
};
// grfInheritance takes the inheritance values below, which are the ACE flag bits themselves.
struct EXPLICIT_ACCESS_W {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_W Trustee;
};
// Each value reuses the ACE flags, so it can be copied straight into AceFlags;
// SUB_CONTAINERS_AND_OBJECTS_INHERIT is 0x03.
constexpr DWORD NO_INHERITANCE = 0;
constexpr DWORD SUB_OBJECTS_ONLY_INHERIT = OBJECT_INHERIT_ACE;
constexpr DWORD SUB_CONTAINERS_ONLY_INHERIT = CONTAINER_INHERIT_ACE;
constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr DWORD INHERIT_ONLY = INHERIT_ONLY_ACE;

// Tokens.
constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
// Single-bit rights; TOKEN_READ adds TOKEN_QUERY to the standard read right.
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
constexpr DWORD TOKEN_READ = STANDARD_RIGHTS_READ | TOKEN_QUERY;

// Numbering starts at 1, so TokenOwner is 4.
enum TOKEN_INFORMATION_CLASS : int {
    TokenUser = 1,
    TokenGroups,
    TokenPrivileges,
    TokenOwner,
};

// Sid points at SID bytes held elsewhere; Attributes carries the SE_GROUP_ bits below.
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
struct TOKEN_OWNER {
    PSID Owner;
};
struct TOKEN_GROUPS {
    DWORD GroupCount;
    // Like SID::SubAuthority, Groups[1] only names the first of GroupCount entries written past
    // the end of the struct.
    SID_AND_ATTRIBUTES Groups[1];
};
// TokenDescription::Group's default attributes combine the first three bits: 1 | 2 | 4 = 0x7.
constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
constexpr DWORD SE_GROUP_OWNER = 0x00000008;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;

// A 64-bit value split in two halves: LowPart unsigned, HighPart signed.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    // Variable-length in the same way as TOKEN_GROUPS: PrivilegeCount entries start here.
    LUID_AND_ATTRIBUTES Privileges[1];
};
constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

// Window stations and desktops.
using HWINSTA = HANDLE;
using HDESK = HANDLE;
constexpr ACCESS_MASK WINSTA_ALL_ACCESS = 0x37F;
constexpr ACCESS_MASK DESKTOP_ALL_ACCESS = 0x1FF;
