// Files, directory searches and attributes. Paths are Windows-form and mapped at this
// boundary (path_map.h). Share modes are accepted and not enforced (Linux has no mandatory
// sharing); FILE_ATTRIBUTE_READONLY is a file without write permission bits.
#pragma once

#include "platform/handles.h"
#include "platform/win_types.h"

#include <string>

struct OVERLAPPED;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
// A symbolic link: the other attributes describe what it points to.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

namespace platform {

// A kernel object that reads and writes like a file: files, consoles, and whatever else
// ReadFile and WriteFile should reach.
class StreamObject : public KernelObject {
public:
    virtual BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL write(const void* data, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL flush() { return TRUE; }
    // The descriptor, or -1 when there is none.
    virtual int descriptor() const { return -1; }
};

} // namespace platform

// "CONOUT$" and "CONIN$" open the process's standard output and input. CREATE_ALWAYS and
// OPEN_ALWAYS set the last error to ERROR_ALREADY_EXISTS when the file existed, else to 0.
// A file created with FILE_ATTRIBUTE_READONLY has no write bits; a directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS. Access to append data without access to write data (FILE_APPEND_DATA
// without GENERIC_WRITE or FILE_WRITE_DATA) writes every byte at the end of the file (O_APPEND).
HANDLE CreateFileW(const wchar_t* name, DWORD desiredAccess, DWORD shareMode,
                   const SECURITY_ATTRIBUTES* security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped);
BOOL FlushFileBuffers(HANDLE file);
// The low 32 bits of the new position; INVALID_SET_FILE_POINTER with the last error set on
// failure (and ERROR_SUCCESS when that value is a real position).
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
// The low 32 bits of the size; INVALID_FILE_SIZE (0xFFFFFFFF) with the last error on failure.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);

DWORD GetFileAttributesW(const wchar_t* path);
// Only FILE_ATTRIBUTE_READONLY has an effect, on a plain file: the entry is looked at and its
// mode changed on one descriptor of its own, opened without following a link of its name, so
// whatever another user puts under the name meanwhile is not changed. A mode is changed only on
// the user's own plain file with one name (a second name may be another user's link to a file of
// the user's): anything else is ERROR_ACCESS_DENIED. A link and a folder keep their modes.
BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes);
// ERROR_ALREADY_EXISTS when the path exists, ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryW(const wchar_t* path, const SECURITY_ATTRIBUTES* security);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    wchar_t cFileName[260];
    wchar_t cAlternateFileName[14];
};

// Searches the folder of pattern for names matching its last component: "*" and "?" as
// wildcards, case ignored, "*.*" matches every name (also names without a dot), a mask ending
// in "." matches names without an extension. Entries come sorted by name ignoring case, "."
// and ".." first (not in a drive's root). No match: ERROR_FILE_NOT_FOUND; no folder:
// ERROR_PATH_NOT_FOUND. A symbolic link is reported with FILE_ATTRIBUTE_REPARSE_POINT.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// Makes dir\ + the first three characters of prefix + a hexadecimal number + ".TMP" and
// creates the empty file (mode 0600) exclusively; unique != 0 only makes the name. Returns the
// number, 0 on failure.
UINT GetTempFileNameW(const wchar_t* dir, const wchar_t* prefix, UINT unique, wchar_t* buffer);

namespace platform {

// Windows wildcard matching of one name, ignoring case (the rules of FindFirstFileW).
bool matchesWildcard(const std::wstring& name, const std::wstring& mask);

} // namespace platform
