// The three time forms. Each reads the system clock at the call; local
// time follows TZ, else /etc/localtime. Safe from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vandrell {

// Current UTC time as "%Y-%m-%dT%H:%M:%SZ", fractions cut off.
std::string feed_time_now();
// Current local time of day as "%H:%M:%S".
std::string local_clock_time();
// Current local date and time as "%Y-%m-%d %H:%M:%S".
std::string local_date_time();

// The instant of an RFC 3339 time as servers send it:
// "YYYY-MM-DDTHH:MM:SS", an optional fraction (cut off), then "Z" or an
// offset "+HH:MM"/"-HH:MM". Nothing for any other text or an impossible
// date or time; an instant beyond time_t's range (32 bits on the phone)
// is the end of that range. Reads no clock.
std::optional<std::time_t> parse_rfc3339(std::string_view text);

// The forms above for a given instant, for tests.
std::string format_utc(std::time_t when, const char* format);
std::string format_local(std::time_t when, const char* format);

}  // namespace vandrell
