#include "runtime/vfile.h"

#include "platform/errors.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace {

bool isOpen(HANDLE handle) {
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
    if (opened == INVALID_HANDLE_VALUE)
        throwOsError((L"Open file '" + fileName + L"'").c_str(), GetLastError(),
                     VPLACE(L"", "VFile::open"));
    close();
    handle = opened;
    name = fileName;
}

DWORD VFile::seek(LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    const DWORD position = SetFilePointer(handle, distance, distanceHigh, moveMethod);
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
    if (requireAll && written < byteCount)
        throw vexception(format(L"Unable to write %d bytes into file '", byteCount) + name + L"'",
                         VPLACE(L"", "VFile::write"));
    return written;
}

void VFile::close() {
    if (isOpen(handle))
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

HANDLE VHandle::duplicate(HANDLE handle) {
    if (!isOpen(handle))
        return INVALID_HANDLE_VALUE;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throwOsError(L"Unable to duplicate handle", GetLastError(),
                     VPLACE(L"", "VHandle::duplicate"));
    return copy;
}
