/*
 * Turns a printf-style message and a Win32 code into a thrown exception. throwError formats the
 * text, adds the code and its errorText when the code is non-zero, and narrows the result to the
 * ANSI code page. It then throws the class that the code maps to. errorText forwards to the
 * platform's message lookup.
 */
#include "runtime/run_time_errors.h"

#include "platform/com_error.h"
#include "platform/errors.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/va_list_guard.h"

#include <cstdarg>

namespace RunTime {
namespace {

// Marked noreturn so the cases in throwError need no break: each raise call leaves by throwing.
template <typename E> [[noreturn]] void raise(const std::string& text) {
    throw E(text);
}

} // namespace

void throwError(const wchar_t* formatText, DWORD code, ...) {
    va_list arguments;
    va_start(arguments, code);
    VaListGuard end(arguments);
    std::wstring message = vaformat(formatText, arguments);
    // Example: code 5 with "Cannot open %s" and "x" gives "Cannot open x: (5) " followed by the
    // system text; code 0 keeps the formatted text alone.
    if (code != 0)
        message = format(L"%s: (%d) %s", message.c_str(), static_cast<int>(code),
                         errorText(code).c_str());
    // std::runtime_error holds narrow text, so the wide message is converted before the class is
    // chosen.
    const std::string text = cstr(message, CP_ACP);
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        raise<PathNotFoundException>(text);
    case ERROR_ACCESS_DENIED:
        raise<AccessDeniedException>(text);
    case ERROR_INVALID_HANDLE:
        raise<InvalidHandleException>(text);
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_DOS_DISK:
    case ERROR_WRONG_DISK:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        raise<InvalidPathException>(text);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
        raise<SharingViolationException>(text);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        raise<AlreadyExistsException>(text);
    case ERROR_DIR_NOT_EMPTY:
        raise<DirectoryNotEmptyException>(text);
    case ERROR_NONE_MAPPED:
        raise<NoneMappedException>(text);
    default:
        raise<std::runtime_error>(text);
    }
}

std::wstring errorText(DWORD code) {
    return platform::errorMessageText(code);
}

} // namespace RunTime
