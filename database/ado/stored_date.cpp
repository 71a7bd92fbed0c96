/*
 * Parses the date and time texts a file database stores into a DateTime. The helpers number,
 * literal and zone each read at a shared cursor `at` and move it past what they accept.
 * parseStoredDate reads the date and checks it against the real calendar, then reads an optional
 * time and fraction and checks their ranges. When a zone follows, it shifts the result to UTC. Any
 * text left over makes the whole parse fail.
 */
#include "database/ado/stored_date.h"

#include <cctype>
#include <chrono>

namespace ado {

namespace {

// Reads exactly `digits` decimal digits at `at`.
bool number(std::string_view text, size_t& at, size_t digits, int& value) {
    // When it fails, `at` is left where it was, though `value` may already hold the digits read so
    // far.
    if (at + digits > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + (c - '0');
    }
    at += digits;
    return true;
}

bool literal(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// The zone's offset east of UTC in minutes: "Z", "+HH:MM" or "+HHMM" (or "-").
bool zone(std::string_view text, size_t& at, int& offsetMinutes) {
    if (literal(text, at, 'Z')) {
        offsetMinutes = 0;
        return true;
    }
    if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return false;
    const int sign = text[at++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!number(text, at, 2, hours))
        return false;
    // The colon is optional, so "+05:30" and "+0530" both give 330, and "-0130" gives -90.
    literal(text, at, ':');
    if (!number(text, at, 2, minutes) || hours > 23 || minutes > 59)
        return false;
    offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

} // namespace

std::optional<DateTime> parseStoredDate(std::string_view text) {
    DateTime d;
    size_t at = 0;
    if (!number(text, at, 4, d.year) || !literal(text, at, '-') || !number(text, at, 2, d.month) ||
        !literal(text, at, '-') || !number(text, at, 2, d.day))
        return std::nullopt;
    using namespace std::chrono;
    // ok() checks the month range and the length of that month, so day 29 of month 2 passes only
    // in a leap year.
    const year_month_day day{year{d.year}, month{static_cast<unsigned>(d.month)},
                             std::chrono::day{static_cast<unsigned>(d.day)}};
    if (!day.ok())
        return std::nullopt;
    // A bare date comes back with every time field at zero.
    if (at == text.size())
        return d;
    if (text[at] != ' ' && text[at] != 'T')
        return std::nullopt;
    ++at;
    if (!number(text, at, 2, d.hour) || !literal(text, at, ':') || !number(text, at, 2, d.minute))
        return std::nullopt;
    // Seconds are optional, and a fraction is read only after seconds.
    if (literal(text, at, ':')) {
        if (!number(text, at, 2, d.second))
            return std::nullopt;
        if (literal(text, at, '.')) {
            // Milliseconds: the first three digits of the fraction, the rest dropped.
            size_t digits = 0;
            // The first three digits of the fraction are kept and the rest are skipped, so
            // ".123456" gives 123.
            for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
                 ++at, ++digits)
                if (digits < 3)
                    d.millisecond = d.millisecond * 10 + (text[at] - '0');
            if (digits == 0)
                return std::nullopt;
            // Short fractions are scaled up to thousandths: ".5" reads as 5 with one digit and
            // becomes 500.
            for (; digits < 3; ++digits)
                d.millisecond *= 10;
        }
    }
    // The ranges are checked only here, after all the fields are read, so "24:00" is refused.
    if (d.hour > 23 || d.minute > 59 || d.second > 59)
        return std::nullopt;
    if (at == text.size())
        return d;
    int offsetMinutes = 0;
    // The text must end right after the zone, and any trailing characters reject it.
    if (!zone(text, at, offsetMinutes) || at != text.size())
        return std::nullopt;
    // The same moment in UTC.
    const sys_time<milliseconds> local = sys_days{day} + hours{d.hour} + minutes{d.minute} +
                                         seconds{d.second} + milliseconds{d.millisecond} -
                                         minutes{offsetMinutes};
    // floor carries the shift across midnight, so 00:30 with "+01:00" becomes 23:30 of the day
    // before.
    const sys_days utcDay = floor<days>(local);
    const year_month_day utc{utcDay};
    const hh_mm_ss<milliseconds> time{local - utcDay};
    return DateTime{static_cast<int>(utc.year()),
                    static_cast<int>(static_cast<unsigned>(utc.month())),
                    static_cast<int>(static_cast<unsigned>(utc.day())),
                    static_cast<int>(time.hours().count()),
                    static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()),
                    static_cast<int>(time.subseconds().count())};
}

} // namespace ado
