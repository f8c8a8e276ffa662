#include "base/clock.h"

#include <array>
#include <cstdint>
#include <limits>

namespace vandrell {
namespace {

std::string format_tm(const std::tm& tm, const char* format) {
  std::array<char, 64> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
  return std::string(buffer.data(), n);
}

// The decimal number of `count` digits at `pos`, or -1.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days from 1970-01-01 to the proleptic Gregorian date (Howard Hinnant's
// days_from_civil), without the time zone that timegm would need.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The offset east of UTC in seconds of "Z", "+HH:MM" or "-HH:MM" at the
// end of `zone`, or nothing.
std::optional<int> zone_offset(std::string_view zone) {
  if (zone == "Z" || zone == "z") return 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const int hours = digits_at(zone, 1, 2);
  const int minutes = digits_at(zone, 4, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
  const int offset = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<std::time_t> parse_rfc3339(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::size_t zone = 19;
  if (text[zone] == '.') {
    ++zone;
    const std::size_t digits = zone;
    while (zone < text.size() && text[zone] >= '0' && text[zone] <= '9') ++zone;
    if (zone == digits) return std::nullopt;
  }
  const std::optional<int> offset = zone_offset(text.substr(zone));
  if (!offset) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
  // The phone's time_t has 32 bits: a time beyond its range is its end.
  using Limits = std::numeric_limits<std::time_t>;
  if (seconds > static_cast<std::int64_t>(Limits::max())) return Limits::max();
  if (seconds < static_cast<std::int64_t>(Limits::min())) return Limits::min();
  return static_cast<std::time_t>(seconds);
}

std::string format_utc(std::time_t when, const char* format) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return format_tm(tm, format);
}

std::string format_local(std::time_t when, const char* format) {
  // localtime_r need not re-read TZ; tzset makes a changed TZ count.
  tzset();
  std::tm tm{};
  localtime_r(&when, &tm);
  return format_tm(tm, format);
}

// time() truncates to whole seconds, which is the rule for all three forms.
std::string feed_time_now() {
  return format_utc(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ");
}
std::string local_clock_time() {
  return format_local(std::time(nullptr), "%H:%M:%S");
}
std::string local_date_time() {
  return format_local(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

}  // namespace vandrell
