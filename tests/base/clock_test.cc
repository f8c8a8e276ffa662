/*
 * Checks the clock's two directions: formatting an instant as UTC or local time, and reading RFC
 * 3339 text back into a time_t. Fixed instants make the results exact, while the functions that
 * read the current time are checked for shape only. Local results depend on TZ, which ScopedTz
 * sets for one block and then puts back.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>

namespace vandrell {
namespace {

// TZ belongs to the whole process, so two of these must not overlap across threads; nested ones
// unwind in reverse order.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // Copied at once, since the pointer from getenv may not survive the setenv that follows.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    // Has the C library take up the restored zone now.
    tzset();
  }

 private:
  // Empty when TZ was not set, which is not the same as set to an empty text; the destructor then
  // unsets it.
  std::optional<std::string> old_;
};

TEST(Clock, FormsHaveTheirShapes) {
  EXPECT_TRUE(std::regex_match(feed_time_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(std::regex_match(local_clock_time(), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(local_date_time(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(Clock, UtcCutsTheLastSecondOfTheYear) {
  // 2025-12-31T23:59:59 UTC; time_t has no fraction, so .9 s is already cut.
  EXPECT_EQ(format_utc(1767225599, "%Y-%m-%dT%H:%M:%SZ"), "2025-12-31T23:59:59Z");
}

TEST(Clock, LocalTimeFollowsTz) {
  const std::time_t instant = 1767225599;  // 2025-12-31T23:59:59Z
  {
    ScopedTz tz("Europe/Berlin");
    // Berlin is one hour ahead in winter, which carries the instant into the next day and year.
    EXPECT_EQ(format_local(instant, "%Y-%m-%d %H:%M:%S"), "2026-01-01 00:59:59");
  }
  {
    ScopedTz tz("America/New_York");
    EXPECT_EQ(format_local(instant, "%H:%M:%S"), "18:59:59");
  }
}

TEST(Clock, TheRepeatedHourShowsTheSameClockTimesTwice) {
  ScopedTz tz("Europe/Berlin");
  // 2025-10-26: 02:30 CEST (00:30Z) and 02:30 CET (01:30Z).
  EXPECT_EQ(format_local(1761438600, "%H:%M:%S"), "02:30:00");
  // 3600 seconds later, but the offset fell from +2 to +1 hours, so the clock shows the same.
  EXPECT_EQ(format_local(1761442200, "%H:%M:%S"), "02:30:00");
}

TEST(Clock, ParsesTheTimesServersSend) {
  // 2025-12-31T23:59:59Z, as Mastodon, GoToSocial and others write it.
  for (const char* text :
       {"2025-12-31T23:59:59Z", "2025-12-31T23:59:59.999Z", "2025-12-31T23:59:59.123456z",
        "2026-01-01T00:59:59+01:00", "2025-12-31T18:59:59-05:00", "2025-12-31t23:59:59Z"}) {
    // Fractions are cut, not rounded, and the offset is taken off: 00:59:59+01:00 and
    // 18:59:59-05:00 are both 23:59:59Z.
    EXPECT_EQ(parse_rfc3339(text), std::optional<std::time_t>{1767225599}) << text;
  }
  // Zero is a valid time and must stay distinct from nullopt.
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), std::optional<std::time_t>{0});
  EXPECT_EQ(parse_rfc3339("2024-02-29T12:00:00Z"), std::optional<std::time_t>{1709208000});
  for (const char* text :
       {"", "2025-12-31", "2025-12-31T23:59:59", "2025-12-31 23:59:59Z", "2025-12-31T23:59:59.Z",
        "2025-12-31T23:59:59+0100", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2025-12-31T24:00:00Z", "2025-12-31T23:59:59Zx", "2O25-12-31T23:59:59Z", "null"}) {
    // An offset is required and needs its colon, a point needs digits after it, and the day must
    // exist in that year: February 29 is refused in 2025 but read in 2024 above.
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(Clock, ATimeBeyondTheRangeIsItsEnd) {
  // The phone's time_t has 32 bits; a filter that ends in 2999 still lies ahead.
  const std::optional<std::time_t> far = parse_rfc3339("2999-01-01T00:00:00Z");
  ASSERT_TRUE(far.has_value());
  constexpr std::int64_t kSeconds = 32472144000;
  if (sizeof(std::time_t) == 4) {
    // Clamped to the largest value; a wrapped one could lie in the past.
    EXPECT_EQ(*far, std::numeric_limits<std::time_t>::max());
  } else {
    EXPECT_EQ(static_cast<std::int64_t>(*far), kSeconds);
  }
}

}  // namespace
}  // namespace vandrell
