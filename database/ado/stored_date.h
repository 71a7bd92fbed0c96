// The date and time texts a file database stores: "YYYY-MM-DD", optionally followed by a blank
// or "T" and "HH:MM", ":SS", a fraction of any length, and a zone ("Z", "+HH:MM", "-HHMM").
// A time with a zone is given in UTC, as the file database's own date functions give it.
#pragma once

#include "database/ado/types.h"

#include <optional>
#include <string_view>

namespace ado {

// The date, or nothing when the text is not one of those forms or names no real day or time.
std::optional<DateTime> parseStoredDate(std::string_view text);

} // namespace ado
