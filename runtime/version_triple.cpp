/*
 * Parses three-part version numbers and orders them by major, then minor, then build.
 */
#include "runtime/version_triple.h"

#include <cwchar>
#include <tuple>

VersionTriple::VersionTriple(const std::wstring& text) {
    unsigned parts[3] = {0, 0, 0};
    // swscanf stops at the first part it cannot read and leaves the rest at 0, so non-numeric text
    // gives 0.0.0.
    std::swscanf(text.c_str(), L"%u.%u.%u", &parts[0], &parts[1], &parts[2]);
    major = parts[0];
    minor = parts[1];
    build = parts[2];
}

bool VersionTriple::operator>=(const VersionTriple& other) const {
    return std::tie(major, minor, build) >= std::tie(other.major, other.minor, other.build);
}
