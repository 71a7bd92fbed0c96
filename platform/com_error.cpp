/*
 * Turns an HRESULT into message text: the constructor only stores the parts, and ErrorMessage
 * passes the code to errorMessageText, which asks the system first and formats a fallback when the
 * system has no text.
 */
#include "platform/com_error.h"

#include "platform/errors.h"

#include <cwchar>

_com_error::_com_error(HRESULT hr, std::wstring description, std::wstring source,
                       std::optional<std::wstring> managedException)
    : hr_(hr), description_(std::move(description)), source_(std::move(source)),
      managedException_(std::move(managedException)) {}

std::wstring _com_error::ErrorMessage() const {
    return platform::errorMessageText(static_cast<DWORD>(hr_));
}

namespace platform {

std::wstring errorMessageText(DWORD code) {
    // HRESULTs of the Win32 facility carry a Win32 code in their low word.
    const DWORD win32 = (code & 0xFFFF0000) == 0x80070000 ? (code & 0xFFFF) : code;
    if (auto text = systemMessage(win32)) {
        while (!text->empty() && (text->back() == L'\r' || text->back() == L'\n'))
            text->pop_back();
        return *text;
    }
    wchar_t buffer[64];
    // Codes 0x80040201 to 0x8004FFFF give their offset past 0x200, so 0x80040201 prints as #1;
    // 0x80040200 itself takes the unknown form.
    if (code >= 0x80040200 && code <= 0x8004FFFF && (code & 0xFFFF) != 0x200)
        std::swprintf(buffer, 64, L"IDispatch error #%d",
                      static_cast<int>((code - 0x200) & 0xFFFF));
    else
        std::swprintf(buffer, 64, L"Unknown error 0x%0X", code);
    return buffer;
}

} // namespace platform
