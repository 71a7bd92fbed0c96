/*
 * Compares two dotted version strings by parsing them number by number with wcstol until one side
 * stops at something other than a dot.
 */
#include "sysint/versions.h"

#include <cwchar>

int compareVersions(const std::wstring& a, const std::wstring& b) {
    const wchar_t* pa = a.c_str();
    const wchar_t* pb = b.c_str();
    for (;;) {
        wchar_t* end = nullptr;
        // wcstol skips leading blanks, reads 0 and leaves end unmoved when no digits follow, and
        // clamps numbers too large for long. Each side's position always advances past its digits.
        const long na = std::wcstol(pa, &end, 10);
        pa = end;
        const long nb = std::wcstol(pb, &end, 10);
        pb = end;
        if (na < nb)
            return -1;
        if (na > nb)
            return 1;
        // Only a '.' continues the comparison. For "1.2" against "1.10", both sides continue after
        // 1 equals 1, then 2 < 10 gives -1.
        const bool dotA = *pa == L'.';
        const bool dotB = *pb == L'.';
        if (!dotA && !dotB)
            return 0;
        // One side has more parts: it ranks higher even if those parts are zero, so "1.0" against
        // "1" returns 1.
        if (!dotA)
            return -1;
        if (!dotB)
            return 1;
        ++pa;
        ++pb;
    }
}
