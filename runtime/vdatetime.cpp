/*
 * Wraps a SYSTEMTIME and does its arithmetic by converting it to a FILETIME tick count and back.
 * Any conversion failure is raised through throwOsError. Comparison works on the calendar fields
 * directly, without a conversion.
 */
#include "runtime/vdatetime.h"

#include "platform/errors.h"
#include "runtime/vexception.h"

VDateTime::VDateTime(const FILETIME& time) {
    if (!FileTimeToSystemTime(&time, &fields))
        throwOsError(L"FileTimeToSystemTime", GetLastError(), VPLACE(L"", "VDateTime::VDateTime"));
}

VDateTime::VDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                     WORD milliseconds)
    : fields{year, month, 0, day, hour, minute, second, milliseconds} {}

VDateTime VDateTime::now() {
    // The 1601-01-01 start only satisfies the constructor; GetLocalTime overwrites every field at
    // once.
    VDateTime result(1601, 1, 1);
    GetLocalTime(&result.fields);
    return result;
}

VDateTime& VDateTime::operator+=(std::int64_t seconds) {
    FILETIME time;
    if (!SystemTimeToFileTime(&fields, &time))
        throwOsError(L"SystemTimeToFileTime", GetLastError(),
                     VPLACE(L"", "VDateTime::operator +="));
    const std::int64_t ticks =
        static_cast<std::int64_t>(platform::fileTimeValue(time)) + seconds * 10'000'000;
    // A sum below zero becomes UINT64_MAX, which FileTimeToSystemTime rejects, so moving before
    // 1601 raises instead of wrapping around.
    time = platform::fileTimeFromValue(ticks < 0 ? UINT64_MAX : static_cast<std::uint64_t>(ticks));
    if (!FileTimeToSystemTime(&time, &fields))
        throwOsError(L"FileTimeToSystemTime", GetLastError(),
                     VPLACE(L"", "VDateTime::operator +="));
    return *this;
}

std::int64_t VDateTime::operator-(const VDateTime& other) const {
    FILETIME mine;
    FILETIME theirs;
    if (!SystemTimeToFileTime(&fields, &mine) || !SystemTimeToFileTime(&other.fields, &theirs))
        throwOsError(L"SystemTimeToFileTime", GetLastError(), VPLACE(L"", "VDateTime::operator -"));
    // The unsigned difference is cast to signed, so a time one second earlier gives -10,000,000.
    return static_cast<std::int64_t>(platform::fileTimeValue(mine) -
                                     platform::fileTimeValue(theirs));
}

int VDateTime::compare(const VDateTime& other) const {
    const WORD mine[] = {fields.wYear,   fields.wMonth,  fields.wDay,         fields.wHour,
                         fields.wMinute, fields.wSecond, fields.wMilliseconds};
    const WORD theirs[] = {other.fields.wYear,        other.fields.wMonth,  other.fields.wDay,
                           other.fields.wHour,        other.fields.wMinute, other.fields.wSecond,
                           other.fields.wMilliseconds};
    // Fields are compared from the most significant to the least, so the first field that differs
    // decides the result.
    for (std::size_t i = 0; i < std::size(mine); ++i)
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    return 0;
}
