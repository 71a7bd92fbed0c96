// The running Windows version as the programs ask for it. This system reports itself as a
// Windows 10 server (10.0, build 17763, server product type).
#pragma once

#include "platform/win_types.h"

using DWORDLONG = std::uint64_t;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize; // 284
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128]; // the service-pack text, UTF-16 as the system keeps it
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

constexpr DWORD VER_MINORVERSION = 0x0001;
constexpr DWORD VER_MAJORVERSION = 0x0002;
constexpr DWORD VER_BUILDNUMBER = 0x0004;
constexpr DWORD VER_PRODUCT_TYPE = 0x0080;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;

// FALSE with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is the structure's size.
BOOL GetVersionExW(OSVERSIONINFOEXW* info);

// Adds the condition for one of the VER_* type bits to a condition mask.
DWORDLONG VerSetConditionMask(DWORDLONG conditionMask, DWORD typeBit, BYTE condition);

// Whether the running system meets every condition of typeMask (major, minor, build, product
// type); FALSE with ERROR_OLD_WIN_VERSION when it does not.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);
