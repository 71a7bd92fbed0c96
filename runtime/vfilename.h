// Path operations on wide Windows-form paths ("C:\dir\file", "admin\logs", "\\?\C:\..."); the
// platform maps them to native paths at the file-system boundary. Separators are "\" and "/".
#pragma once

#include <string>

class VFileName {
public:
    VFileName() = delete;

    // dir and file joined; leading separators of file are dropped, so it is always taken as
    // relative to dir. The result never has the long-path prefix.
    static std::wstring combine(const std::wstring& dir, const std::wstring& file);
    // Separators as "\", "." and ".." resolved (surplus ".." of a relative path kept), a
    // "\\?\" or "\\.\" prefix kept in front.
    static std::wstring normalize(const std::wstring& path);
    // A drive path in the "\\?\" long form; any other path unchanged.
    static std::wstring toLongPath(const std::wstring& path);
    // The path without its last component.
    static std::wstring removeFileSpec(const std::wstring& path);
    // The extension with its dot, or empty.
    static std::wstring extension(const std::wstring& path);
    // The last component.
    static std::wstring fileName(const std::wstring& path);
    static bool isRelative(const std::wstring& path);
    static std::wstring removeExtension(const std::wstring& path);
    // The root ("C:\", "\\server\share", "\"); raises for a path without one.
    static std::wstring root(const std::wstring& path);

    // The text with its %NAME% references expanded from the environment.
    static std::wstring expandEnvironmentStrings(const std::wstring& text);

    // The path without a leading "\\?\" or "\??\"; otherwise unchanged.
    static std::wstring removeLongPathPrefix(const std::wstring& path);
    static std::wstring removeLeadingSlashes(const std::wstring& path);
    static std::wstring removeTrailingSlashes(const std::wstring& path);
    // "\" appended unless the path already ends with one; the empty path gives "\".
    static std::wstring addTrailingSlash(const std::wstring& path);

    // The short (blank-free) form of an existing path; a missing path raises
    // VFileNotFoundException or VPathNotFoundException.
    static std::wstring shortFileName(const std::wstring& path);
    // The short form of a path whose tail may not exist yet: the existing head shortened, the
    // rest appended as written.
    static std::wstring shortPath(const std::wstring& path);
};
