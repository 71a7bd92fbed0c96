/*
 * Answers the Windows version queries from one fixed description of the system, kSystem.
 * GetVersionExW copies that description out. VerifyVersionInfoW compares chosen fields of it with
 * the caller's structure. The conditions travel in a 64-bit mask built by VerSetConditionMask,
 * with three bits for each type bit, placed according to that bit's position, so building and
 * reading the mask both depend on conditionShift.
 */
#include "platform/os_version.h"

#include "platform/errors.h"

namespace {

constexpr OSVERSIONINFOEXW kSystem = {
    sizeof(OSVERSIONINFOEXW), 10, 0, 17763, VER_PLATFORM_WIN32_NT, {}, 0, 0, 0, VER_NT_SERVER, 0};

// The bit's position among the type bits: each has three bits of the condition mask.
int conditionShift(DWORD typeBit) {
    int index = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        ++index;
    }
    // Example: VER_BUILDNUMBER (0x4) is shifted twice, giving index 2 and a shift of 6;
    // VER_PRODUCT_TYPE (0x80) gives index 7 and a shift of 21; a typeBit of 0 or 1 gives a shift
    // of 0.
    return index * 3;
}

bool meets(DWORD actual, DWORD wanted, BYTE condition) {
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    default:
        // A condition of zero, which is what a type bit in typeMask gets when no condition was
        // ever set for it, fails the check, as does any unknown value.
        return false;
    }
}

} // namespace

static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the structure has the system's layout");

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *info = kSystem;
    return TRUE;
}

DWORDLONG VerSetConditionMask(DWORDLONG conditionMask, DWORD typeBit, BYTE condition) {
    // The condition is cut to its three bits and OR-ed in, so conditions already in the mask for
    // other types are kept.
    return conditionMask | (static_cast<DWORDLONG>(condition & 7) << conditionShift(typeBit));
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
    if (info == nullptr || typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const struct {
        DWORD bit;
        DWORD actual;
        DWORD wanted;
    } checks[] = {
        {VER_MAJORVERSION, kSystem.dwMajorVersion, info->dwMajorVersion},
        {VER_MINORVERSION, kSystem.dwMinorVersion, info->dwMinorVersion},
        {VER_BUILDNUMBER, kSystem.dwBuildNumber, info->dwBuildNumber},
        {VER_PRODUCT_TYPE, kSystem.wProductType, info->wProductType},
    };
    // Only these four fields are compared; any other bits in typeMask are ignored.
    for (const auto& check : checks) {
        if ((typeMask & check.bit) == 0)
            continue;
        const auto condition = static_cast<BYTE>((conditionMask >> conditionShift(check.bit)) & 7);
        if (!meets(check.actual, check.wanted, condition)) {
            // The first failed check ends the call.
            SetLastError(ERROR_OLD_WIN_VERSION);
            return FALSE;
        }
    }
    return TRUE;
}
