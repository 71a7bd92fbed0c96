// An open file with the name it was opened by, and handle duplication. Every failure raises
// the vosexception of its Win32 code.
#pragma once

#include "platform/files.h"

#include <string>

class VFile {
public:
    // Opens at once (VFile::open); a failure leaves the constructor.
    VFile(const std::wstring& name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
          DWORD flagsAndAttributes);
    // Takes over a handle opened under the name by other means.
    VFile(HANDLE opened, const std::wstring& fileName) : handle(opened), name(fileName) {}
    ~VFile() { close(); }
    VFile(const VFile&) = delete;
    VFile& operator=(const VFile&) = delete;

    // Opens the name as given; on success the file held before is closed and replaced.
    void open(const std::wstring& fileName, DWORD desiredAccess, DWORD shareMode,
              DWORD creationDisposition, DWORD flagsAndAttributes);
    // The low 32 bits of the new position.
    DWORD seek(LONG distance, LONG* distanceHigh, DWORD moveMethod);
    // The count written; with requireAll a short write raises.
    DWORD write(const void* data, DWORD byteCount, bool requireAll);
    // Every byte of data.
    void write(const std::string& data);
    // The count read; 0 at the end of the file.
    DWORD read(void* buffer, DWORD count);
    // Moves (renames) existing to newName with MoveFileExW flags; a move refused because the
    // file is open elsewhere names the processes that hold it. Returns 0.
    static int moveEx(const std::wstring& existing, const std::wstring& newName, DWORD flags);
    void close();

    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
};

class VHandle {
public:
    // A new handle of the same object (INVALID_HANDLE_VALUE for null or INVALID_HANDLE_VALUE).
    static HANDLE duplicate(HANDLE handle);
};
