/*
 * Owns one handle at a time: reset closes whatever is held before storing the new value, release
 * hands the value out and forgets it, and close shuts it only when valid. createFile builds a long
 * path, opens it and swaps the result in through reset. The old handle is therefore closed even
 * when the open fails, and INVALID_HANDLE_VALUE is held until the error is thrown.
 */
#include "runtime/auto_handle.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "runtime/long_path.h"
#include "runtime/run_time_errors.h"

namespace RunTime {

AutoHandle& AutoHandle::operator=(AutoHandle&& other) noexcept {
    // other.release() runs before reset's close, so the incoming handle is taken out before the
    // old one is shut.
    if (this != &other)
        reset(other.release());
    return *this;
}

void AutoHandle::reset(HANDLE handle) {
    close();
    handle_ = handle;
}

HANDLE AutoHandle::release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
}

void AutoHandle::close() {
    if (valid())
        CloseHandle(handle_);
    handle_ = nullptr;
}

void AutoHandle::createFile(const std::wstring& dir, const std::wstring& file, DWORD access,
                            DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                            DWORD flagsAndAttributes) {
    const std::wstring path = makeLongPath(dir, file);
    HANDLE opened = CreateFileW(path.c_str(), access, share, security, disposition,
                                flagsAndAttributes, nullptr);
    const DWORD error = GetLastError(); // before closing the old handle can change it
    reset(opened);
    // The message shows the path without its long-path prefix.
    if (!valid())
        throwError(L"Unable to create file '%s'", error, stripLongPathPrefix(path).c_str());
}

void AutoHandle::openForRead(const std::wstring& path) {
    createFile(std::wstring(), path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL);
}

void AutoHandle::createForWrite(const std::wstring& path) {
    createFile(std::wstring(), path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
               FILE_ATTRIBUTE_NORMAL);
}

} // namespace RunTime
