// Text helpers: conversion between wide text and narrow text of a code page (the ANSI code page
// is UTF-8 here), trimming, integer text, splitting, GUID text and module paths.
#pragma once

#include "platform/uuid.h"
#include "platform/win_types.h"

#include <cstdint>
#include <string>
#include <vector>

const wchar_t* trimLeft(const wchar_t* text, const wchar_t* set);
std::wstring trimRight(const wchar_t* text, const wchar_t* set);
std::wstring trimRight(const std::wstring& text, const wchar_t* set);
std::wstring trim(const wchar_t* text, const wchar_t* set);
std::wstring trim(const std::wstring& text, const wchar_t* set);

std::wstring toWString(std::int32_t value);
std::wstring toWString(std::uint32_t value);
std::wstring toWString(std::uint64_t value);
std::wstring toWString(std::int64_t value);

// Narrow text in the code page (CP_ACP or CP_UTF8); embedded NULs are kept.
std::string cstr(const std::wstring& text, UINT codePage);
std::wstring wstr(const std::string& text, UINT codePage);
inline std::wstring wstr(const std::wstring& text) {
    return text;
}

// The non-empty pieces of text between separator characters.
std::vector<std::wstring> split(const std::wstring& text, const wchar_t* separators);

bool iswspace(wchar_t c);

// The full path of a module (null: the program itself), in Windows form.
std::wstring moduleName(HMODULE module);

struct VGUID {
    VGUID();
    static std::wstring toString(const GUID& guid);

    std::wstring text;
    GUID guid;
};
