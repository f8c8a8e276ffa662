#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace vandrell {
namespace {

class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    tzset();
  }

 private:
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
  EXPECT_EQ(format_local(1761442200, "%H:%M:%S"), "02:30:00");
}

}  // namespace
}  // namespace vandrell
