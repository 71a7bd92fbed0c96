/*
 * Converts between three clock forms: FILETIME tick counts of 100 ns since 1601-01-01 UTC,
 * SYSTEMTIME calendar fields, and the POSIX realtime clock. The anonymous helpers do the calendar
 * arithmetic in the proleptic Gregorian calendar counted from 1601. The exported Win32-style calls
 * check their input, report failures through SetLastError and write their output only on success.
 * The current-time calls read clock_gettime once, then either split the seconds with gmtime_r or
 * localtime_r, or shift them straight to ticks.
 */
#include "platform/system_time.h"

#include "platform/errors.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr unsigned kLastYear = 30827;

// Days from 1601-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFrom1601(unsigned year, unsigned month, unsigned day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - 1601;
    // Counting from 1601 puts each leap year at the end of a 4-year step, so y/4 - y/100 + y/400
    // is the count of leap days before the year; for 1970, y = 369 gives 134685 + 92 - 3 + 0 =
    // 134774 days, which times 86400 is kSecondsFrom1601To1970.
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (unsigned m = 1; m < month; ++m)
        days += platform::daysInMonth(year, m);
    // The day of the month is 1-based, so the first of a month adds nothing.
    return days + day - 1;
}

void fillFromTicks(std::uint64_t ticks, SYSTEMTIME* st) {
    std::uint64_t days = ticks / kTicksPerDay;
    const std::uint64_t rest = ticks % kTicksPerDay;
    // Day 0 gives 1, which is Monday in SYSTEMTIME's Sunday-first numbering.
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
    unsigned year = 1601 + static_cast<unsigned>(days / 146097) * 400;
    days %= 146097;
    // Only the last day of a 400-year cycle, day 146096, divides to 4; clamping it to 3 keeps that
    // leap day in the fourth century instead of starting a fifth.
    const std::uint64_t centuries = days / 36524 == 4 ? 3 : days / 36524;
    year += static_cast<unsigned>(centuries) * 100;
    days -= centuries * 36524;
    year += static_cast<unsigned>(days / 1461) * 4;
    days %= 1461;
    // Same clamp: day 1460 of a 4-year step is the leap day that closes its fourth year.
    const std::uint64_t years = days / 365 == 4 ? 3 : days / 365;
    year += static_cast<unsigned>(years);
    days -= years * 365;
    unsigned month = 1;
    // The days left are fewer than the year's length, so the loop stops by December and never asks
    // daysInMonth for month 13.
    while (days >= platform::daysInMonth(year, month)) {
        days -= platform::daysInMonth(year, month);
        ++month;
    }
    st->wYear = static_cast<WORD>(year);
    st->wMonth = static_cast<WORD>(month);
    st->wDay = static_cast<WORD>(days + 1);
    st->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    st->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
    st->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    // 10,000 ticks make a millisecond; the finer ticks are dropped.
    st->wMilliseconds = static_cast<WORD>(rest / 10'000 % 1000);
}

void fromTm(const std::tm& tm, long nanoseconds, SYSTEMTIME* st) {
    // tm counts years from 1900 and months from 0; its other fields line up with SYSTEMTIME as
    // they are.
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec); // no leap second
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1'000'000);
}

} // namespace

namespace platform {

std::uint64_t fileTimeValue(const FILETIME& fileTime) {
    return static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime;
}

FILETIME fileTimeFromValue(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

FILETIME fileTimeFromTimespec(const timespec& time) {
    // Shifts the Unix epoch to 1601: tv_sec 0 becomes 11644473600 seconds, 116444736000000000
    // ticks.
    const std::int64_t seconds = time.tv_sec + kSecondsFrom1601To1970;
    // Times before 1601 become zero ticks instead of wrapping round as unsigned.
    if (seconds < 0)
        return FILETIME{0, 0};
    return fileTimeFromValue(static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
                             static_cast<std::uint64_t>(time.tv_nsec) / 100);
}

bool isLeapYear(unsigned year) {
    // 1900 is common (divisible by 100 but not 400); 2000 is leap.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Returns 0 rather than reading outside kDays.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace platform

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr ||
        platform::fileTimeValue(*fileTime) >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Filled in a local copy, so *systemTime stays untouched when the year check fails.
    SYSTEMTIME st{};
    fillFromTicks(platform::fileTimeValue(*fileTime), &st);
    if (st.wYear > kLastYear) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = st;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    // Each field is range-checked, the day against its own month, so 30 February, or 29 February
    // of a common year, fails; wDayOfWeek is never read.
    if (st == nullptr || fileTime == nullptr || st->wYear < 1601 || st->wYear > kLastYear ||
        st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > platform::daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::uint64_t days =
        static_cast<std::uint64_t>(daysFrom1601(st->wYear, st->wMonth, st->wDay));
    const std::uint64_t seconds =
        days * 86'400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
    *fileTime =
        platform::fileTimeFromValue(seconds * kTicksPerSecond + st->wMilliseconds * 10'000u);
    return TRUE;
}

namespace {

void currentTime(SYSTEMTIME* systemTime, bool local) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    // Local time applies the system's time-zone rules; otherwise the fields are UTC.
    if (local)
        localtime_r(&now.tv_sec, &tm);
    else
        gmtime_r(&now.tv_sec, &tm);
    fromTm(tm, now.tv_nsec, systemTime);
}

} // namespace

void GetLocalTime(SYSTEMTIME* systemTime) {
    currentTime(systemTime, true);
}

void GetSystemTime(SYSTEMTIME* systemTime) {
    currentTime(systemTime, false);
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    // Converted straight from the timespec, keeping 100 ns resolution instead of passing through
    // SYSTEMTIME's milliseconds.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = platform::fileTimeFromTimespec(now);
}
