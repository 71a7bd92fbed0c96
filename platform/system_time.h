// Calendar time: FILETIME (100-ns intervals since 1601-01-01 UTC) and SYSTEMTIME fields.
// The conversions reject invalid dates (month 13, 30 February, 29 February of a common year).
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <ctime>

// FALSE with ERROR_INVALID_PARAMETER for a time beyond the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// FALSE with ERROR_INVALID_PARAMETER for a field out of its range (the day of the week is
// ignored).
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
void GetLocalTime(SYSTEMTIME* systemTime);
void GetSystemTime(SYSTEMTIME* systemTime);
void GetSystemTimeAsFileTime(FILETIME* fileTime);

namespace platform {

std::uint64_t fileTimeValue(const FILETIME& fileTime);
FILETIME fileTimeFromValue(std::uint64_t value);
// A time of the system clock (seconds and nanoseconds since 1970) as a FILETIME.
FILETIME fileTimeFromTimespec(const timespec& time);
bool isLeapYear(unsigned year);
unsigned daysInMonth(unsigned year, unsigned month);

} // namespace platform
