/*
 * Pins id_at_or_below as a comparison by number that answers false when either side is empty or
 * holds anything but digits.
 */
#include <gtest/gtest.h>

#include "mastodon/read_markers.h"

namespace vandrell {
namespace {

TEST(ReadMarkers, IdsCompareAsNumbersOnlyWhenBothAreDigits) {
  EXPECT_TRUE(id_at_or_below("99", "100"));
  EXPECT_TRUE(id_at_or_below("100", "100"));
  EXPECT_FALSE(id_at_or_below("101", "100"));
  // Compared as text, "1000" would sort below "999".
  EXPECT_FALSE(id_at_or_below("1000", "999"));
  EXPECT_FALSE(id_at_or_below("abc", "abd"));
  EXPECT_FALSE(id_at_or_below("5", ""));
  EXPECT_FALSE(id_at_or_below("", "5"));
  EXPECT_FALSE(id_at_or_below("-1", "5"));
}

}  // namespace
}  // namespace vandrell
