/*
 * Formats the current local time as "YYYY-MM-DD hh:mm:ss", using the re-entrant localtime_r.
 */
#include "schemalift/local_time.h"

#include <ctime>

std::string localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
