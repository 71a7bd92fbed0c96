/*
 * Parses name=value arguments into a sorted map and checks them against name blocks. namesOf
 * splits a block of NUL-terminated names into a list that check uses for membership and help turns
 * into text, so the two share one reading of the block format.
 */
#include "runtime/params.h"

#include "runtime/text_ops.h"
#include "runtime/vexception.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<std::wstring> namesOf(const wchar_t* block) {
    std::vector<std::wstring> names;
    if (block == nullptr)
        return names;
    // p moves past the name just stored and its NUL; an empty name ends the block, so "a\0bb\0\0"
    // yields "a" and "bb".
    for (const wchar_t* p = block; *p != 0; p += names.back().size() + 1)
        names.emplace_back(p);
    return names;
}

std::wstring joinNames(const std::vector<std::wstring>& names, const wchar_t* before,
                       const wchar_t* after) {
    std::wstring text;
    for (const auto& name : names) {
        if (!text.empty())
            text += L"\n";
        text += before + name + after;
    }
    return text;
}

} // namespace

Params::Params(int count, wchar_t** items) {
    for (int i = 0; i < count; ++i) {
        const std::wstring item = items[i];
        // Only the first "=" splits, so "x=a=b" gives name "x" and value "a=b"; "=v" gives an
        // empty name.
        const auto equals = item.find(L'=');
        if (equals == std::wstring::npos)
            values_[item] = std::wstring();
        else
            values_[item.substr(0, equals)] = item.substr(equals + 1);
    }
}

std::wstring Params::get(const std::wstring& name, bool required,
                         const std::wstring& defaultValue) const {
    const auto it = values_.find(name);
    if (it != values_.end())
        return it->second;
    if (required)
        reportMissingParameter(name);
    return defaultValue;
}

void Params::check(const wchar_t* requiredNames, const wchar_t* optionalNames) const {
    const auto required = namesOf(requiredNames);
    const auto optional = namesOf(optionalNames);
    for (const auto& name : required)
        if (!has(name))
            throw vexception(L"Missing required parameter " + name + L". " +
                                 help(requiredNames, optionalNames),
                             VPLACE(L"", "Params::check"));
    // The map is sorted by name, so the first unexpected name in that order is the one reported.
    for (const auto& [name, value] : values_) {
        if (name == L"--internal-package-name" ||
            std::find(required.begin(), required.end(), name) != required.end() ||
            std::find(optional.begin(), optional.end(), name) != optional.end())
            continue;
        throw vexception(L"Unexpected parameter " + name + L". " +
                             help(requiredNames, optionalNames),
                         VPLACE(L"", "Params::check"));
    }
}

void Params::reportMissingParameter(const std::wstring& name) {
    throw vexception(L"Missing required parameter " + name + L". ",
                     VPLACE(L"", "Params::reportMissingParameter"));
}

std::wstring Params::possibleParametersText(const std::wstring& text, const wchar_t* allowedNames) {
    if (allowedNames == nullptr || *allowedNames == 0)
        return text;
    const std::wstring names = joinMultiString(allowedNames, L"\n", L"    [", L"]");
    return text.empty() ? L"Possible parameters:\n" + names : text + L"\n" + names;
}

// For required "a" and optional "b" the text is "Possible parameters:\n    a\n    [b]".
std::wstring Params::help(const wchar_t* requiredNames, const wchar_t* optionalNames) {
    const std::wstring required = joinNames(namesOf(requiredNames), L"    ", L"");
    const std::wstring optional = joinNames(namesOf(optionalNames), L"    [", L"]");
    // Empty when both lists are empty, so the messages of check then end with ". " alone.
    if (required.empty() && optional.empty())
        return std::wstring();
    std::wstring text = L"Possible parameters:\n" + required;
    if (!optional.empty())
        text += (required.empty() ? L"" : L"\n") + optional;
    return text;
}
