/*
 * Builds the message text of the library's exceptions and maps Win32 error codes to exception
 * classes. throwOsError picks a subclass by code. formatOsError joins the system message with the
 * code and an optional context. toString then adds one line for each recorded place after the
 * message.
 */
#include "runtime/vexception.h"

#include "platform/com_error.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "runtime/format.h"

std::wstring vexception::toString() const {
    std::wstring text = message_;
    for (const auto& p : places_) {
        text += L"\n   at ";
        text += p.text;
        text += L"(";
        // function is stored as UTF-8 and is converted here so it can join the wide text.
        text += platform::utf8ToWide(p.function);
        text += L" line ";
        text += std::to_wstring(p.line);
        text += L")";
    }
    return text;
}

vexception::vexception(const _com_error& error, const std::wstring& text, const char* function,
                       int line) {
    // When the error carries a managed exception, the label reads COM Interop and that exception's
    // text replaces the description, which is shown only when Description is non-empty.
    const bool managed = error.ManagedException().has_value();
    message_ = error.ErrorMessage();
    // %08X pads the HRESULT to eight upper-case hex digits.
    message_ += format(managed ? L" (COM Interop Error %08X" : L" (COM Error %08X",
                       static_cast<unsigned>(error.Error()));
    if (!error.Description().empty()) {
        message_ += L", Description: ";
        message_ += managed ? *error.ManagedException() : error.Description();
    }
    message_ += L")\n   at ";
    message_ += text;
    // The place gets empty text because text was already written into the message after "at".
    places_.emplace_back(std::wstring(), function, line);
}

vosexception::vosexception(DWORD code, const wchar_t* text, const place& where)
    : vexception(formatOsError(code, text), where), code_(code) {}

std::wstring formatOsError(DWORD code, const wchar_t* context) {
    std::wstring tail = format(L" (Error code %lu)", code);
    if (context != nullptr) {
        tail += L" at ";
        tail += context;
    }
    auto text = platform::systemMessage(code);
    if (!text)
        return L"Unknown error" + tail;
    // Line breaks at the end of the system text are trimmed, so the error code follows on the same
    // line.
    while (!text->empty() && (text->back() == L'\r' || text->back() == L'\n'))
        text->pop_back();
    return *text + tail;
}

namespace {

template <typename E>
[[noreturn]] void raise(DWORD code, const wchar_t* text, const vexception::place& where) {
    throw E(code, text, where);
}

} // namespace

void throwOsError(const wchar_t* text, DWORD code, const vexception::place& where) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        raise<VFileNotFoundException>(code, text, where);
    case ERROR_PATH_NOT_FOUND:
        raise<VPathNotFoundException>(code, text, where);
    case ERROR_ACCESS_DENIED:
        raise<VAccessDeniedException>(code, text, where);
    case ERROR_OUTOFMEMORY:
        raise<VOutOfMemoryException>(code, text, where);
    case ERROR_SHARING_VIOLATION:
        raise<VSharingViolationException>(code, text, where);
    case ERROR_HANDLE_EOF:
        raise<VEOFException>(code, text, where);
    case ERROR_FILE_EXISTS:
        raise<VFileExistsException>(code, text, where);
    case ERROR_INSUFFICIENT_BUFFER:
        raise<VInsufficientBufferException>(code, text, where);
    case ERROR_ALREADY_EXISTS:
        raise<VAlreadyExistsException>(code, text, where);
    case ERROR_SERVICE_DOES_NOT_EXIST:
        raise<VServiceDoesNotExistException>(code, text, where);
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        raise<VServiceMarkedForDeleteException>(code, text, where);
    case ERROR_SERVICE_EXISTS:
        raise<VServiceAlreadyExistsException>(code, text, where);
    case NERR_PasswordTooShort:
        raise<VPasswordTooShortException>(code, text, where);
    default:
        // Codes without a class of their own throw the base vosexception, so a handler for
        // vosexception catches every failure.
        raise<vosexception>(code, text, where);
    }
}

void throwOutOfMemory() {
    // No place is recorded, and the null context leaves out the " at " part.
    throw vexception(formatOsError(ERROR_OUTOFMEMORY, nullptr));
}

std::wstring cwrpexception::message() const {
    // %x prints lower-case hex without padding, so code 31 gives 0x1f.
    return format(L"C structured exception: 0x%x", code_);
}
