#include <gtest/gtest.h>

#include "daemon/daemon.h"

namespace vandrell {
namespace {

TEST(PollState, EachChangeIsLoggedOnce) {
  const struct {
    const char* before;
    bool enabled;
    bool configured;
    const char* after;
    const char* line;  // nullptr: no log line
  } cases[] = {
      {"", false, true, "aus", "abgeschaltet, es wird nichts geholt"},
      {"leer", false, false, "aus", "abgeschaltet, es wird nichts geholt"},
      {"an", false, true, "aus", "abgeschaltet, es wird nichts geholt"},
      {"aus", false, true, "aus", nullptr},
      {"", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"aus", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"an", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"leer", true, false, "leer", nullptr},
      {"aus", true, true, "an", "wieder eingeschaltet"},
      {"", true, true, "an", nullptr},
      {"leer", true, true, "an", nullptr},
      {"an", true, true, "an", nullptr},
  };
  for (const auto& c : cases) {
    std::string state = c.before;
    const auto line = poll_state_change(state, c.enabled, c.configured);
    EXPECT_EQ(state, c.after) << c.before << " " << c.enabled << c.configured;
    EXPECT_EQ(line, c.line ? std::optional<std::string>(c.line) : std::nullopt)
        << c.before << " " << c.enabled << c.configured;
  }
}

}  // namespace
}  // namespace vandrell
