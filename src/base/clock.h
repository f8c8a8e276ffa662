// The three time forms. Each reads the system clock at the call; local
// time follows TZ, else /etc/localtime. Safe from any thread.
#pragma once

#include <ctime>
#include <string>

namespace vandrell {

// Current UTC time as "%Y-%m-%dT%H:%M:%SZ", fractions cut off.
std::string feed_time_now();
// Current local time of day as "%H:%M:%S".
std::string local_clock_time();
// Current local date and time as "%Y-%m-%d %H:%M:%S".
std::string local_date_time();

// The forms above for a given instant, for tests.
std::string format_utc(std::time_t when, const char* format);
std::string format_local(std::time_t when, const char* format);

}  // namespace vandrell
