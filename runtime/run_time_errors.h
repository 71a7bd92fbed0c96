// The error style of the RunTime namespace: exceptions derived from std::runtime_error, chosen
// by the Win32 code.
#pragma once

#include "platform/win_types.h"

#include <stdexcept>
#include <string>

namespace RunTime {

#define TOVIX_RUNTIME_EXCEPTION(name)                                                              \
    class name : public std::runtime_error {                                                       \
    public:                                                                                        \
        using std::runtime_error::runtime_error;                                                   \
    };
TOVIX_RUNTIME_EXCEPTION(PathNotFoundException)      // 2, 3
TOVIX_RUNTIME_EXCEPTION(AccessDeniedException)      // 5
TOVIX_RUNTIME_EXCEPTION(InvalidHandleException)     // 6
TOVIX_RUNTIME_EXCEPTION(InvalidPathException)       // 15, 26, 34, 123, 161, 267
TOVIX_RUNTIME_EXCEPTION(SharingViolationException)  // 32, 33, 36
TOVIX_RUNTIME_EXCEPTION(AlreadyExistsException)     // 80, 183
TOVIX_RUNTIME_EXCEPTION(DirectoryNotEmptyException) // 145
TOVIX_RUNTIME_EXCEPTION(NoneMappedException)        // 1332
#undef TOVIX_RUNTIME_EXCEPTION

// Formats the message (printf-style, see format); with a non-zero code it becomes
// "%s: (%d) %s" with the code and its errorText. Throws the class of the code (plain
// std::runtime_error for code 0 and unlisted codes).
[[noreturn]] void throwError(const wchar_t* formatText, DWORD code, ...);

// The system text of a code without its line break; "IDispatch error #%d" or
// "Unknown error 0x%0lX" when the system has none.
std::wstring errorText(DWORD code);

} // namespace RunTime
