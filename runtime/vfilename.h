// Path operations on wide Windows-form paths ("C:\dir\file", "admin\logs", "\\?\C:\..."); the
// platform maps them to native paths at the file-system boundary. Separators are "\" and "/".
#pragma once

#include <string>

class VFileName {
public:
    VFileName() = delete;

    // The text with its %NAME% references expanded from the environment.
    static std::wstring expandEnvironmentStrings(const std::wstring& text);

    // The path without a leading "\\?\" or "\??\"; otherwise unchanged.
    static std::wstring removeLongPathPrefix(const std::wstring& path);
    static std::wstring removeLeadingSlashes(const std::wstring& path);
    static std::wstring removeTrailingSlashes(const std::wstring& path);
    // "\" appended unless the path already ends with one; the empty path gives "\".
    static std::wstring addTrailingSlash(const std::wstring& path);
};
