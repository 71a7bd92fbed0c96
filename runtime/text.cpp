/*
 * Wide-string helpers: trimming and splitting against a set of characters, number and UTF-8
 * conversion, a module's file name, and a GUID that keeps its text form. Trimming and splitting
 * share inSet, so they treat the terminator alike.
 */
#include "runtime/text.h"

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "runtime/vexception.h"

#include <cwchar>
#include <cwctype>

namespace {

bool inSet(wchar_t c, const wchar_t* set) {
    // wcschr also matches the terminator, so without the zero test trimLeft would walk past the
    // end of the string.
    return c != 0 && std::wcschr(set, c) != nullptr;
}

} // namespace

// Returns a pointer into the caller's buffer, so the result is valid only as long as the input.
const wchar_t* trimLeft(const wchar_t* text, const wchar_t* set) {
    while (inSet(*text, set))
        ++text;
    return text;
}

std::wstring trimRight(const std::wstring& text, const wchar_t* set) {
    std::size_t end = text.size();
    while (end > 0 && inSet(text[end - 1], set))
        --end;
    return text.substr(0, end);
}

std::wstring trimRight(const wchar_t* text, const wchar_t* set) {
    return trimRight(std::wstring(text), set);
}

std::wstring trim(const wchar_t* text, const wchar_t* set) {
    // The left trim only moves the pointer; the right trim then copies what remains.
    return trimRight(trimLeft(text, set), set);
}

std::wstring trim(const std::wstring& text, const wchar_t* set) {
    return trim(text.c_str(), set);
}

std::wstring toWString(std::int32_t value) {
    return std::to_wstring(value);
}
std::wstring toWString(std::uint32_t value) {
    return std::to_wstring(value);
}
std::wstring toWString(std::uint64_t value) {
    return std::to_wstring(value);
}
std::wstring toWString(std::int64_t value) {
    return std::to_wstring(value);
}

// Every code page converts as UTF-8 here; invalid input becomes U+FFFD, so a non-empty text
// always converts to something.
std::string cstr(const std::wstring& text, UINT /*codePage*/) {
    return platform::wideToUtf8(text);
}

std::wstring wstr(const std::string& text, UINT /*codePage*/) {
    return platform::utf8ToWide(text);
}

// Runs of separators and separators at either end make no empty pieces, so "a,,b," gives "a" and
// "b", and an empty text gives an empty vector.
std::vector<std::wstring> split(const std::wstring& text, const wchar_t* separators) {
    std::vector<std::wstring> pieces;
    std::wstring piece;
    for (wchar_t c : text) {
        if (inSet(c, separators)) {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

bool iswspace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

std::wstring moduleName(HMODULE module) {
    wchar_t path[261];
    // A zero return raises with the last OS error and the function name as place.
    if (GetModuleFileNameW(module, path, 261) == 0)
        throwOsError(L"GetModuleFileName", GetLastError(), VPLACE(L"", "moduleName"));
    return path;
}

// The GUID is zeroed before UuidCreate fills it, and its text form is computed once here.
VGUID::VGUID() : guid{} {
    UuidCreate(&guid);
    text = toString(guid);
}

std::wstring VGUID::toString(const GUID& guid) {
    return platform::uuidToString(guid);
}
