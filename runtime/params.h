// The options of a console command: name=value arguments, checked against the names the
// command requires and allows.
#pragma once

#include <map>
#include <string>

class Params {
public:
    Params() = default;
    // From the arguments after the command word: each is split at its first "=" into name and
    // value (no "=": empty value); a repeated name keeps its last value.
    Params(int count, wchar_t** items);

    // The value; when absent the default, or reportMissingParameter when required.
    std::wstring get(const std::wstring& name, bool required,
                     const std::wstring& defaultValue) const;
    std::wstring get(const std::wstring& name) const { return get(name, true, std::wstring()); }
    bool has(const std::wstring& name) const { return values_.count(name) != 0; }

    // Name lists are blocks of NUL-terminated names ended by an empty name; null is empty.
    // Throws for the first missing required name, then for the first unexpected name (by
    // order of names); "--internal-package-name" is always accepted.
    void check(const wchar_t* requiredNames, const wchar_t* optionalNames) const;
    [[noreturn]] static void reportMissingParameter(const std::wstring& name);
    static std::wstring help(const wchar_t* requiredNames, const wchar_t* optionalNames);
    // text followed by "Possible parameters:" and one "    [name]" line per allowed name
    // (text alone when allowedNames is empty).
    static std::wstring possibleParametersText(const std::wstring& text,
                                               const wchar_t* allowedNames);

    const std::map<std::wstring, std::wstring>& values() const { return values_; }

private:
    std::map<std::wstring, std::wstring> values_; // names compared code unit by code unit
};
