/*
 * Lower-casing, replacing and joining helpers, each independent and building its result in a fresh
 * wide or narrow string without changing its arguments.
 */
#include "runtime/text_ops.h"

#include <cctype>
#include <cwctype>

std::string toLowerCase(const std::string& text) {
    std::string lowered = text;
    // Each byte goes through unsigned char before tolower, since a negative char value would be
    // outside what tolower accepts.
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

std::wstring toLowerCase(const std::wstring& text) {
    std::wstring lowered = text;
    for (auto& c : lowered)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return lowered;
}

std::wstring replaceAll(const std::wstring& text, const std::wstring& find,
                        const std::wstring& replacement) {
    if (find.empty())
        return text;
    std::wstring result;
    std::size_t from = 0;
    // Each search resumes at the end of the last match in the original text; for "aaa" with find
    // "aa" and replacement "b" the result is "ba".
    for (std::size_t at = text.find(find); at != std::wstring::npos; at = text.find(find, from)) {
        result.append(text, from, at - from).append(replacement);
        from = at + find.size();
    }
    return result.append(text, from, std::wstring::npos);
}

std::wstring joinMultiString(const wchar_t* list, const std::wstring& separator,
                             const std::wstring& prefix, const std::wstring& suffix) {
    std::wstring joined;
    if (list == nullptr)
        return joined;
    // Stepping past each item's NUL; L"a\0b\0\0" yields "a" then "b".
    for (const wchar_t* item = list; *item != 0; item += std::wstring(item).size() + 1) {
        if (item != list)
            joined += separator;
        joined += prefix + item + suffix;
    }
    return joined;
}

std::wstring joinSet(const std::set<std::wstring>& items, const std::wstring& separator,
                     int maxCount) {
    std::wstring joined;
    int count = 0;
    for (const auto& item : items) {
        // A maxCount of zero yields an empty string.
        if (maxCount >= 0 && count == maxCount)
            break;
        if (count++ != 0)
            joined += separator;
        joined += item;
    }
    return joined;
}
