/*
 * Wraps a Win32 file handle together with the name it was opened by, which each error message
 * quotes. open replaces the held handle only after the new one is valid. read and write call
 * ReadFile and WriteFile directly on that handle. close leaves the handle at INVALID_HANDLE_VALUE,
 * so a second close or the destructor does nothing. moveEx and VHandle::duplicate are static
 * helpers that work on paths or handles outside any VFile.
 */
#include "runtime/vfile.h"

#include "platform/errors.h"
#include "platform/file_removal.h"
#include "runtime/format.h"
#include "runtime/open_handles.h"
#include "runtime/text_ops.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

namespace {

bool isOpen(HANDLE handle) {
    // Both null and INVALID_HANDLE_VALUE count as no handle.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

VFile::VFile(const std::wstring& fileName, DWORD desiredAccess, DWORD shareMode,
             DWORD creationDisposition, DWORD flagsAndAttributes) {
    open(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

void VFile::open(const std::wstring& fileName, DWORD desiredAccess, DWORD shareMode,
                 DWORD creationDisposition, DWORD flagsAndAttributes) {
    HANDLE opened = CreateFileW(fileName.c_str(), desiredAccess, shareMode, nullptr,
                                creationDisposition, flagsAndAttributes, nullptr);
    // The error is read before close(), so CloseHandle cannot overwrite the last error; on failure
    // the file held before stays open.
    if (opened == INVALID_HANDLE_VALUE)
        throwOsError((L"Open file '" + fileName + L"'").c_str(), GetLastError(),
                     VPLACE(L"", "VFile::open"));
    // The old file is closed only after the new open has succeeded.
    close();
    handle = opened;
    name = fileName;
}

DWORD VFile::seek(LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    const DWORD position = SetFilePointer(handle, distance, distanceHigh, moveMethod);
    // When distanceHigh is used, INVALID_SET_FILE_POINTER can also be a valid low half of the
    // position, so only a nonzero last error marks a failure.
    if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        throwOsError((L"Unable seek in file '" + name + L"'").c_str(), GetLastError(),
                     VPLACE(L"", "VFile::seek"));
    return position;
}

DWORD VFile::write(const void* data, DWORD byteCount, bool requireAll) {
    DWORD written = 0;
    if (!WriteFile(handle, data, byteCount, &written, nullptr))
        throwOsError((L"Write to file '" + name + L"'").c_str(), GetLastError(),
                     VPLACE(L"", "VFile::write"));
    // Without requireAll, a short write is returned to the caller as a count.
    if (requireAll && written < byteCount)
        throw vexception(format(L"Unable to write %d bytes into file '", byteCount) + name + L"'",
                         VPLACE(L"", "VFile::write"));
    return written;
}

void VFile::write(const std::string& data) {
    // requireAll is true, so a partial write raises.
    write(data.data(), static_cast<DWORD>(data.size()), true);
}

DWORD VFile::read(void* buffer, DWORD count) {
    DWORD done = 0;
    // ERROR_HANDLE_EOF is not treated as an error; the count read, possibly 0, is returned.
    if (!ReadFile(handle, buffer, count, &done, nullptr) && GetLastError() != ERROR_HANDLE_EOF)
        throwOsError((L"Read from file '" + name + L"'").c_str(), GetLastError(),
                     VPLACE(L"", "VFile::read"));
    return done;
}

int VFile::moveEx(const std::wstring& existing, const std::wstring& newName, DWORD flags) {
    // Both names are put in the long form so drive paths beyond MAX_PATH can be moved; the
    // messages quote the names as given.
    if (MoveFileExW(VFileName::toLongPath(existing).c_str(), VFileName::toLongPath(newName).c_str(),
                    flags))
        return 0;
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
        // On a sharing violation the processes that hold existing are looked up, and the message
        // naming them is used only when some are found; otherwise the plain message below is
        // thrown.
        const auto holders = RunTime::getProccessesByOpenedFiles(existing);
        if (!holders.empty())
            throwOsError(format(L"Move file '%s' to '%s'. Processes: %s", existing.c_str(),
                                newName.c_str(), joinSet(holders, L"\n", -1).c_str())
                             .c_str(),
                         ERROR_SHARING_VIOLATION, VPLACE(L"", "VFile::moveEx"));
    }
    // Each failure path throws, so the function only ever returns 0.
    throwOsError((L"Move file '" + existing + L"' to '" + newName + L"'").c_str(), code,
                 VPLACE(L"", "VFile::moveEx"));
}

void VFile::close() {
    if (isOpen(handle))
        CloseHandle(handle);
    // The handle is reset even when nothing was open, so a null handle taken over by the
    // constructor ends as INVALID_HANDLE_VALUE.
    handle = INVALID_HANDLE_VALUE;
}

HANDLE VHandle::duplicate(HANDLE handle) {
    if (!isOpen(handle))
        return INVALID_HANDLE_VALUE;
    HANDLE copy = nullptr;
    // The source and target are the same process, with the same access and no inheritance; the
    // caller owns the copy and must close it.
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throwOsError(L"Unable to duplicate handle", GetLastError(),
                     VPLACE(L"", "VHandle::duplicate"));
    return copy;
}
