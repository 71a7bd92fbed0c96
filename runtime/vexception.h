// The error type of the library: a message plus the places it was raised at and travelled
// through, rendered like a stack trace written by the code itself.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <vector>

class _com_error;

class vexception {
public:
    struct place {
        place(std::wstring text, std::string function, int line)
            : text(std::move(text)), function(std::move(function)), line(line) {}
        std::wstring text;    // what was being done, often empty
        std::string function; // qualified function name, UTF-8
        int line;
    };

    explicit vexception(std::wstring message) : message_(std::move(message)) {}
    vexception(std::wstring message, const place& where) : message_(std::move(message)) {
        places_.push_back(where);
    }
    // A COM error: the system text of its HRESULT, the code and the description, then text.
    vexception(const _com_error& error, const std::wstring& text, const char* function, int line);

    vexception& addPlace(const place& where) {
        places_.push_back(where);
        return *this;
    }

    const std::wstring& message() const { return message_; }
    const std::vector<place>& places() const { return places_; }

    // The message, then "\n   at " + text + "(" + function + " line " + n + ")" per place.
    std::wstring toString() const;

private:
    std::wstring message_;
    std::vector<place> places_;
};

// A place record at the current source line.
#define VPLACE(text, function) vexception::place((text), (function), __LINE__)

// A caller passed an argument the operation cannot work with.
class ArgumentException : public vexception {
public:
    using vexception::vexception;
};

// A failed system call: the Win32 code and the system's text for it.
class vosexception : public vexception {
public:
    vosexception(DWORD code, const wchar_t* text, const place& where);
    DWORD code() const { return code_; }

private:
    DWORD code_;
};

#define TOVIX_OS_EXCEPTION(name)                                                                   \
    class name : public vosexception {                                                             \
    public:                                                                                        \
        using vosexception::vosexception;                                                          \
    };
TOVIX_OS_EXCEPTION(VFileNotFoundException)           // 2
TOVIX_OS_EXCEPTION(VPathNotFoundException)           // 3
TOVIX_OS_EXCEPTION(VAccessDeniedException)           // 5
TOVIX_OS_EXCEPTION(VOutOfMemoryException)            // 14
TOVIX_OS_EXCEPTION(VSharingViolationException)       // 32
TOVIX_OS_EXCEPTION(VEOFException)                    // 38
TOVIX_OS_EXCEPTION(VFileExistsException)             // 80
TOVIX_OS_EXCEPTION(VInsufficientBufferException)     // 122
TOVIX_OS_EXCEPTION(VAlreadyExistsException)          // 183
TOVIX_OS_EXCEPTION(VServiceDoesNotExistException)    // 1060
TOVIX_OS_EXCEPTION(VServiceMarkedForDeleteException) // 1072
TOVIX_OS_EXCEPTION(VServiceAlreadyExistsException)   // 1073
TOVIX_OS_EXCEPTION(VPasswordTooShortException)       // 2245
#undef TOVIX_OS_EXCEPTION

// Throws the vosexception subclass of the code (plain vosexception for other codes). text may
// be null: the message then has no " at " part.
[[noreturn]] void throwOsError(const wchar_t* text, DWORD code, const vexception::place& where);

// The system text of the code (or "Unknown error") + " (Error code %lu)" [+ " at " + context].
std::wstring formatOsError(DWORD code, const wchar_t* context);

// A vexception with the system text of ERROR_OUTOFMEMORY and no place.
[[noreturn]] void throwOutOfMemory();

// A hardware fault turned into an exception by the structured-exception translator.
class cwrpexception {
public:
    explicit cwrpexception(unsigned int code) : code_(code) {}
    unsigned int code() const { return code_; }
    // "C structured exception: 0x" + the code in lower-case hexadecimal.
    std::wstring message() const;

private:
    unsigned int code_;
};
