#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vandrell {
namespace {

using std::string_literals::operator""s;

TEST(Hex, BytesAreTwoDigitsEach) {
  const struct {
    std::string bytes;
    HexCase letters;
    std::string hex;
  } cases[] = {
      {"", HexCase::kLower, ""},
      {"abc", HexCase::kLower, "616263"},
      // A NUL and the bytes at either end of a digit.
      {"\x00\x0f\x10\x9f\xa0\xff"s, HexCase::kLower, "000f109fa0ff"},
      {"\x00\x0f\x10\x9f\xa0\xff"s, HexCase::kUpper, "000F109FA0FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_bytes(c.bytes, c.letters), c.hex) << c.hex;
  }
}

TEST(Hex, NumbersHaveLeadingZerosUpToTheWidthOnly) {
  const struct {
    std::uint64_t value;
    std::size_t min_digits;
    HexCase letters;
    std::string hex;
  } cases[] = {
      {0, 0, HexCase::kLower, "0"},
      {0, 1, HexCase::kLower, "0"},
      {0x1b, 1, HexCase::kLower, "1b"},
      {0x1b, 2, HexCase::kLower, "1b"},
      {0x1b, 4, HexCase::kLower, "001b"},
      {0x9f, 2, HexCase::kUpper, "9F"},
      {0x10ffff, 1, HexCase::kLower, "10ffff"},
      {0xfedcba9876543210, 16, HexCase::kLower, "fedcba9876543210"},
      {0xffffffffffffffff, 1, HexCase::kUpper, "FFFFFFFFFFFFFFFF"},
      {0x1, 16, HexCase::kLower, "0000000000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_number(c.value, c.min_digits, c.letters), c.hex) << c.hex;
  }
}

TEST(Hex, DigitsOfEitherCaseAreRead) {
  const std::string lower = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (std::size_t value = 0; value < 16; ++value) {
    EXPECT_EQ(hex_digit_value(lower[value]), static_cast<int>(value)) << lower[value];
    EXPECT_EQ(hex_digit_value(upper[value]), static_cast<int>(value)) << upper[value];
  }
  // The neighbours of each range, and bytes that are no ASCII.
  for (const char c : "/:`g@G x%\0\x80\xff"s) {
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
  }
}

TEST(Hex, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  const struct {
    std::string text;
    HexCase letters;
    std::string encoded;
  } cases[] = {
      {"", HexCase::kUpper, ""},
      {"AZaz09-._~", HexCase::kUpper, "AZaz09-._~"},
      // RFC 3986's reserved characters, the space and the percent sign.
      {":/?#[]@", HexCase::kUpper, "%3A%2F%3F%23%5B%5D%40"},
      {"!$&'()*+,;=", HexCase::kUpper, "%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {"a b%c", HexCase::kUpper, "a%20b%25c"},
      // Bytes of 0x80 and above, one by one, in either case; a NUL too.
      {"\xC3\xBC", HexCase::kUpper, "%C3%BC"},
      {"\xC3\xBC", HexCase::kLower, "%c3%bc"},
      {"\x80\xff\x00"s, HexCase::kUpper, "%80%FF%00"},
      {"TOK-abc/def+ghi", HexCase::kLower, "TOK-abc%2fdef%2bghi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text, c.letters), c.encoded) << c.encoded;
  }
}

// Every encoded byte reads back; a "%" without two hex digits after it is
// no escape, also where the text ends.
TEST(Hex, PercentEscapesReadBackWhereWhole) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    for (const HexCase letters : {HexCase::kLower, HexCase::kUpper}) {
      const std::string encoded = percent_encode(one, letters);
      if (encoded.size() == 3) {
        EXPECT_EQ(percent_escape_at(encoded, 0), byte) << encoded;
      }
    }
  }
  const struct {
    std::string text;
    std::size_t at;
    int byte;
  } cases[] = {
      {"a%2Fb", 1, 0x2f}, {"a%2Fb", 0, -1}, {"%2", 0, -1},  {"%", 0, -1},
      {"%G1", 0, -1},     {"%1G", 0, -1},   {"%2F", 3, -1}, {"x%2f", 1, 0x2f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_escape_at(c.text, c.at), c.byte) << c.text << " at " << c.at;
  }
}

}  // namespace
}  // namespace vandrell
