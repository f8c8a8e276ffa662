#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vandrell {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut off at the end
      {"\xE2\x82", r},  // one maximal subpart, one U+FFFD
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xED\xA0\x80", r + r + r},               // surrogate: each byte on its own
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600 stays
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xC0\xAF", r + r},                       // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

// Invalid bytes triple: the repaired text gets its buffer once, at its
// size, and never holds an old and a new copy at once.
TEST(Utf8, RepairReservesItsBufferOnce) {
  for (const std::size_t invalid : {std::size_t{100}, std::size_t{1} << 20}) {
    const std::string bytes = "ok" + std::string(invalid, '\xFF') + "\xC3\xA4";
    const std::string repaired = to_valid_utf8(bytes);
    EXPECT_EQ(repaired.size(), 2 + 3 * invalid + 2);
    EXPECT_EQ(repaired.capacity(), repaired.size()) << invalid;
  }
}

TEST(Utf8, CountsScalarValuesNotBytes) {
  EXPECT_EQ(first_scalars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
  EXPECT_EQ(first_scalars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\t\n \xC2\xA0x y\xE3\x80\x80\r"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x")
      << "U+200B is no White_Space";
  EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
}

}  // namespace
}  // namespace vandrell
