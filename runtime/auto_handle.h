// Owner of one kernel-object handle; null and INVALID_HANDLE_VALUE are never closed.
#pragma once

#include "platform/win_types.h"

#include <string>

namespace RunTime {

class AutoHandle {
public:
    AutoHandle() = default;
    explicit AutoHandle(HANDLE handle) : handle_(handle) {}
    ~AutoHandle() { close(); }
    AutoHandle(const AutoHandle&) = delete;
    AutoHandle& operator=(const AutoHandle&) = delete;
    AutoHandle(AutoHandle&& other) noexcept : handle_(other.release()) {}
    AutoHandle& operator=(AutoHandle&& other) noexcept;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Closes the handle held before.
    void reset(HANDLE handle);
    HANDLE release();
    void close();

    // Opens or creates the file dir + file (joined by makeLongPath) with CreateFileW and holds
    // its handle in place of the one held before; a failure raises a RunTime exception of the
    // error's class.
    void createFile(const std::wstring& dir, const std::wstring& file, DWORD access, DWORD share,
                    SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flagsAndAttributes);
    // An existing file for sequential reading, others may read and write it meanwhile.
    void openForRead(const std::wstring& path);
    // A new or emptied file for writing, others may read it meanwhile.
    void createForWrite(const std::wstring& path);

private:
    HANDLE handle_ = nullptr;
};

} // namespace RunTime
