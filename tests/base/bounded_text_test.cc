#include "base/bounded_text.h"

#include <gtest/gtest.h>

namespace vandrell {
namespace {

// The terminal form: every control of the strict set (C0, DEL, C1) written
// out, the rest of the text as it was, made valid UTF-8.
TEST(EscapedText, WritesEveryControlOut) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain \xC3\xA4 \xE2\x82\xAC \xC2\xA0", "plain \xC3\xA4 \xE2\x82\xAC \xC2\xA0"},
      {"zwei\nZeilen\tTab\r", "zwei\\nZeilen\\tTab\\r"},
      {"\x1b[2J\x07\x01\x7f", "\\u{1b}[2J\\u{7}\\u{1}\\u{7f}"},
      {"C1 \xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F", "C1 \\u{80} \\u{85} \\u{9b} \\u{9f}"},
      {"back\\slash \"quoted\"", "back\\\\slash \"quoted\""},
      {"kaputt \xFF \xC2", "kaputt \xEF\xBF\xBD \xEF\xBF\xBD"},
      {std::string("nul\0da", 6), "nul\\u{0}da"},
      // The bidirectional overrides and marks would reorder the line.
      {"links\xE2\x80\xAEtxet", "links\\u{202e}txet"},
      {"\xE2\x80\xAA\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x81\xA6\xE2\x81\xA9",
       "\\u{202a}\\u{200e}\\u{200f}\\u{61c}\\u{2066}\\u{2069}"},
      // Their neighbours are ordinary text.
      {"\xE2\x80\xAF\xE2\x80\x8D\xE2\x81\xAA", "\xE2\x80\xAF\xE2\x80\x8D\xE2\x81\xAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_text(c.in), c.out) << c.in;
}

// The log's form: the same set, \xHH up to U+00FF, \u{H} above.
TEST(EscapeControls, WritesEveryControlOutForTheLog) {
  EXPECT_EQ(escape_controls("a\x1b\xC2\x9B\xE2\x80\xAE"
                            "b\\"),
            "a\\x1b\\x9b\\u{202e}b\\");
}

}  // namespace
}  // namespace vandrell
