// Owner of one kernel-object handle; null and INVALID_HANDLE_VALUE are never closed.
#pragma once

#include "platform/win_types.h"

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

private:
    HANDLE handle_ = nullptr;
};

} // namespace RunTime
