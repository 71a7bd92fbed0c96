// A calendar time (local unless it came from a system time) with seconds arithmetic.
#pragma once

#include "platform/system_time.h"

#include <cstdint>

class VDateTime {
public:
    // Every field zero.
    VDateTime() = default;
    // Raises for a time the calendar cannot show.
    explicit VDateTime(const FILETIME& time);
    VDateTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
              WORD milliseconds = 0);
    static VDateTime now();

    // Adds (or with a negative count subtracts) seconds; the day of the week follows. Raises
    // for a date that does not exist (30 February) or a result beyond the calendar.
    VDateTime& operator+=(std::int64_t seconds);
    // -1, 0 or 1 over the fields from year to milliseconds; the day of the week is ignored.
    int compare(const VDateTime& other) const;
    bool operator<(const VDateTime& other) const { return compare(other) < 0; }
    // This time minus other in 100-nanosecond units.
    std::int64_t operator-(const VDateTime& other) const;

    SYSTEMTIME fields{};
};
