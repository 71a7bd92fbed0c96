// A COM-like error value for the code written against COM: an HRESULT with the description
// and source its error-info object carried, and the text of a managed exception when the error
// came from managed code.
#pragma once

#include "platform/win_types.h"

#include <optional>
#include <string>

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000);
}

class _com_error {
public:
    explicit _com_error(HRESULT hr, std::wstring description = {}, std::wstring source = {},
                        std::optional<std::wstring> managedException = std::nullopt);

    HRESULT Error() const { return hr_; }
    // The system text for the HRESULT without its line break, else "IDispatch error #%d" for
    // dispatch codes, else "Unknown error 0x%0lX".
    std::wstring ErrorMessage() const;
    const std::wstring& Description() const { return description_; }
    const std::wstring& Source() const { return source_; }
    // The ToString text of the managed exception behind the error, when there is one.
    const std::optional<std::wstring>& ManagedException() const { return managedException_; }

private:
    HRESULT hr_;
    std::wstring description_;
    std::wstring source_;
    std::optional<std::wstring> managedException_;
};

namespace platform {

// The system's text for an HRESULT or Win32 code without its line break; for a code without
// text "IDispatch error #%d" (dispatch codes) or "Unknown error 0x%0lX".
std::wstring errorMessageText(DWORD code);

} // namespace platform
