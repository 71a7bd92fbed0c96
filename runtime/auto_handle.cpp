#include "runtime/auto_handle.h"

#include "platform/handles.h"

namespace RunTime {

AutoHandle& AutoHandle::operator=(AutoHandle&& other) noexcept {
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

} // namespace RunTime
