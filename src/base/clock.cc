#include "base/clock.h"

#include <array>

namespace vandrell {
namespace {

std::string format_tm(const std::tm& tm, const char* format) {
  std::array<char, 64> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &tm);
  return std::string(buffer.data(), n);
}

}  // namespace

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
