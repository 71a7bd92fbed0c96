// A three-part version number such as 11.6.0.
#pragma once

#include "platform/win_types.h"

#include <string>

struct VersionTriple {
    // "major.minor.build"; missing parts are 0 ("12.1" is 12.1.0).
    explicit VersionTriple(const std::wstring& text);
    VersionTriple(DWORD major, DWORD minor, DWORD build)
        : major(major), minor(minor), build(build) {}

    bool operator>=(const VersionTriple& other) const;

    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};
