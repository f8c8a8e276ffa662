/*
 * Holds the JSON reader to its limits and to the place it reports for an error. parse_json takes a
 * text, optionally how many top-level elements to build and where to cut strings; compact_json
 * turns the tree back into text for comparison. For bodies with invalid UTF-8, repaired_json_text
 * runs first with the length from longest_escaped_string, and its result must read like the whole
 * repaired body under the same cuts. The last test turns parsed numbers into 64-bit integers.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/utf8.h"

namespace vandrell {
namespace {

struct PositionCase {
  // May hold invalid UTF-8 or nothing at all, which is why the cases are named by index.
  std::string input;
  std::string where;
};

// GoogleTest finds this by argument lookup and uses it to describe the parameter.
void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << "expecting" << c.where;
}

class JsonPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(JsonPosition, ReportsLineAndColumnOfOffendingByte) {
  const auto result = parse_json(GetParam().input);
  ASSERT_FALSE(result.ok());
  const std::string& message = result.error().message();
  // Only the ending is compared, so the wording before the position is free to change.
  EXPECT_TRUE(message.ends_with(GetParam().where)) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonPosition,
                         ::testing::Values(PositionCase{"", " at line 1 column 0"},
                                           PositionCase{"   ", " at line 1 column 3"},
                                           PositionCase{"[1,\n", " at line 2 column 0"},
                                           PositionCase{"[1,]", " at line 1 column 4"},
                                           PositionCase{"{\"a\": 1,\n  x}", " at line 2 column 3"},
                                           PositionCase{"\"abc\n\"", " at line 1 column 5"},
                                           PositionCase{"[1] 2", " at line 1 column 5"},
                                           PositionCase{"1e400", " at line 1 column 5"},
                                           PositionCase{"\xEF\xBB\xBF{}", " at line 1 column 1"},
                                           PositionCase{"[\"\xff\"]", " at line 1 column 3"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Json, NestingIsLimitedTo128Levels) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(deepest).ok());
  const std::string too_deep = "\n" + std::string(129, '[') + std::string(129, ']');
  const auto result = parse_json(too_deep);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message().ends_with(" at line 2 column 129"))
      << result.error().message();
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(parse_json("[\"" + std::string(300, '[') + "\"]").ok());
}

TEST(Json, OnlyTheFirstElementsOfATopLevelListAreBuilt) {
  struct Case {
    std::string text;
    // Counts elements of a top-level list only; nested lists and a top-level object are built
    // whole.
    std::size_t keep;
    std::string built;  // compact form; empty: the parse fails
  };
  const Case cases[] = {
      {R"([1, [2, [3]], {"a": [4]}, "x", null])", 2, R"([1,[2,[3]]])"},
      {R"([{"a": [1, {"b": 2}]}, [5], 6])", 1, R"([{"a":[1,{"b":2}]}])"},
      {R"([1, 2, 3])", 0, "[]"},
      {R"([1, 2, 3])", 5, "[1,2,3]"},
      {R"({"a": [1, 2, 3], "b": 4})", 1, R"({"a":[1,2,3],"b":4})"},
      {R"([1, 2, [3, x]])", 1, ""},  // what is skipped is still checked
  };
  for (const Case& c : cases) {
    const Result<Json> value = parse_json(c.text, c.keep);
    // An empty text can stand for failure because the compact form of a value has at least one
    // character.
    if (c.built.empty()) {
      EXPECT_FALSE(value.ok()) << c.text;
    } else {
      ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().message();
      EXPECT_EQ(compact_json(*value), c.built) << c.text;
    }
  }
}

// A long string costs the tree no more than its cut: every string at
// `most` bytes, the value of the one long member at `long_most`, each cut
// at a scalar boundary.
TEST(Json, LongStringsAreCutAsTheyAreRead) {
  // 8 bytes for strings in general, member names included, and 12 for a string that is directly
  // the value of "content".
  const StringCuts cuts{8, "content", 12};
  // "a" and four of these are 9 bytes. A cut at 8 would split the last one, so 7 bytes stay.
  const std::string ae = "\xC3\xA4";  // two bytes
  const struct {
    std::string text;
    std::string built;
  } cases[] = {
      {R"(["abcdefghij"])", R"(["abcdefgh"])"},
      {R"(["abcdefgh"])", R"(["abcdefgh"])"},
      {"[\"a" + ae + ae + ae + ae + "\"]", "[\"a" + ae + ae + ae + "\"]"},
      {R"({"content": "abcdefghijklmn", "other": "abcdefghijklmn"})",
       R"({"content":"abcdefghijkl","other":"abcdefgh"})"},
      {R"({"contentious": "abcdefghijklmn"})", R"({"contenti":"abcdefgh"})"},
      {R"({"content": ["abcdefghijklmn"], "x": "abcdefghijklmn"})",
       R"({"content":["abcdefgh"],"x":"abcdefgh"})"},
      {R"({"content": 1, "y": "abcdefghijklmn"})", R"({"content":1,"y":"abcdefgh"})"},
      {R"([{"content": "abcdefghijklmn"}, "content", "abcdefghijklmn"])",
       R"([{"content":"abcdefghijkl"},"content","abcdefgh"])"},
  };
  for (const auto& c : cases) {
    const Result<Json> value = parse_json(c.text, std::numeric_limits<std::size_t>::max(), cuts);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().message();
    // "contentious" is another name and gets no longer value. Strings in a list under "content"
    // get 8 bytes, and so does a string that merely follows the text "content" in a list.
    EXPECT_EQ(compact_json(*value), c.built) << c.text;
  }
  // Without cuts nothing is cut.
  const std::string long_text(100'000, 'x');
  EXPECT_EQ(parse_json("[\"" + long_text + "\"]")->at(0), long_text);
}

// The repaired text, with its strings cut short, reads exactly as the
// whole repaired body does: the same tree, or a refusal for both.
struct RepairCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::string body;
};

// Prints the name alone; the bodies are long and partly invalid UTF-8.
void PrintTo(const RepairCase& c, std::ostream* os) {
  *os << c.name;
}

// Builds the long runs of the cases below; n = 0 gives an empty string.
std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class JsonRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(JsonRepair, ReadsAsTheWholeRepairedBody) {
  const StringCuts cuts{8, "content", 16};
  const std::string& body = GetParam().body;
  const std::string repaired = repaired_json_text(body, longest_escaped_string(cuts));
  // The yardstick: repair everything, then let the parser cut. Both sides must get the same 5
  // elements and the same cuts, or the trees could differ for that reason alone.
  const auto whole = parse_json(to_valid_utf8(body), 5, cuts);
  const auto cut = parse_json(repaired, 5, cuts);
  // Only success is compared, not the message, since shortening a string moves the columns after
  // it. A refused result has no tree to look at.
  ASSERT_EQ(cut.ok(), whole.ok()) << repaired;
  if (whole.ok()) {
    EXPECT_EQ(*cut, *whole);
  }
  // Holds for refused bodies as well.
  EXPECT_TRUE(is_valid_utf8(repaired));
}

// The tail cases put their fault some 200 bytes into a string, far past the cut. Shortening must
// not turn a body that is refused into one that reads. In pairs_across_the_cut the leading x
// shifts the 4-byte characters, so a cut at 8 falls inside the second and 5 bytes stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRepair,
    ::testing::Values(
        RepairCase{"invalid_bytes", "{\"a\":\"" + times("\xff", 300) + "\",\"b\":\"x\xfey\"}"},
        RepairCase{"short_escapes", "[\"" + times("\\u0041", 100) + "\"]"},
        RepairCase{"pairs_across_the_cut", "[\"x" + times("\\ud83d\\ude00", 40) + "\"]"},
        RepairCase{"escaped_quotes", "{\"a\":\"" + times("\\\"\xff", 60) + "\",\"b\":1}"},
        RepairCase{"content_gets_more", "{\"content\":\"" + times("\xfe", 200) + "\",\"x\":\"" +
                                            times("\xfe", 200) + "\"}"},
        RepairCase{"long_key", "{\"" + times("\xc3", 200) + "\":true}"},
        RepairCase{"control_character_in_the_tail", "[\"" + times("\xff", 200) + "\x01\"]"},
        RepairCase{"broken_escape_in_the_tail", "[\"" + times("x", 200) + "\\q\"]"},
        RepairCase{"lone_surrogate_in_the_tail", "[\"" + times("x", 200) + "\\ud800x\"]"},
        RepairCase{"short_hex_in_the_tail", "[\"" + times("x", 200) + "\\u12\"]"},
        RepairCase{"invalid_byte_outside_strings", "[1,\xff]"},
        RepairCase{"unterminated", "[\"" + times("\xff", 200)},
        RepairCase{"backslash_at_the_end", "[\"" + times("\xff", 200) + "\\"}),
    [](const auto& info) { return info.param.name; });

// 2 MiB of invalid bytes in one string: the repaired text is about the
// longest kept string, not three times the body.
TEST(Json, RepairedStringsCostNoMoreThanTheReaderKeeps) {
  const StringCuts cuts{32 * 1024, "content", 128 * 1024};
  const std::string body = "[{\"content\":\"" + times("\xff", 2 << 20) + "\"}]";
  const std::string repaired = repaired_json_text(body, longest_escaped_string(cuts));
  // Repairing all of it would give 6 MiB, three bytes for each invalid one. The 32 leave room for
  // the 16 bytes of brackets, name and quotes around the string.
  EXPECT_LE(repaired.size(), longest_escaped_string(cuts) + 32);
  const auto parsed = parse_json(repaired, 20, cuts);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // 128 KiB are 131072 bytes; 43690 replacement characters take 131070, and one more would not
  // fit.
  EXPECT_EQ((*parsed)[0]["content"].get<std::string>(), times("\xEF\xBF\xBD", 43690));
}

TEST(Json, ValuesAreLimitedTo100000) {
  // The array itself and 99,999 numbers; one more is too many.
  std::string text = "[0";
  // Adds 99,998 numbers to the first one.
  for (int i = 1; i < 99'999; ++i) text += ",0";
  EXPECT_TRUE(parse_json(text + "]").ok());
  // The empty list is value 100,001. It opens right after the comma, at text.size() + 2, and that
  // is the column reported.
  const Result<Json> over = parse_json(text + ",[]]");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(),
            "more than 100000 values at line 1 column " + std::to_string(text.size() + 2));
  // Skipped elements count too: the limit bounds the reading, not the tree.
  EXPECT_FALSE(parse_json(text + ",0]", 1).ok());
}

TEST(Json, CompactFormSortsMembersAndEscapes) {
  const auto value = parse_json(R"({"b": [1, 2.5], "a": "x\"\n", "B": null})");
  ASSERT_TRUE(value.ok());
  // Names sort by byte value, so "B" comes before "a", whatever their order in the text.
  EXPECT_EQ(compact_json(*value), R"({"B":null,"a":"x\"\n","b":[1,2.5]})");
}

TEST(Json, IntegersSaturateInsteadOfWrapping) {
  using L = std::numeric_limits<std::int64_t>;
  // Covers both sides of the range: one past either end, 2^64, which no unsigned 64-bit integer
  // holds either, and a floating-point value far beyond. Fractions are cut towards zero, so -2.7
  // gives -2 and not -3.
  const struct {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"9223372036854775807", L::max()},
      {"9223372036854775808", L::max()},
      {"18446744073709551616", L::max()},
      {"-9223372036854775809", L::min()},
      {"600.9", 600},
      {"-2.7", -2},
      {"1e300", L::max()},
  };
  for (const auto& c : cases) {
    const auto value = parse_json(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    EXPECT_EQ(saturated_int64(*value), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vandrell
