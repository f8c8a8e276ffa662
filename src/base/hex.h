// Hex digits, and the percent-encoding written with them: the one place
// that turns bytes and numbers into hex text and reads a hex digit back.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrell {

// Which letters a hex text is written with: a-f or A-F.
enum class HexCase { kLower, kUpper };

// Every byte of `bytes` as two hex digits, in order.
std::string hex_bytes(std::string_view bytes, HexCase letters = HexCase::kLower);

// `value` in hex, with leading zeros up to `min_digits` digits and none
// beyond them ("1b" for 27 with 1, "001b" with 4).
std::string hex_number(std::uint64_t value, std::size_t min_digits = 1,
                       HexCase letters = HexCase::kLower);

// The value of the hex digit `c` of either case; -1 for any other byte.
int hex_digit_value(char c);

// `text` with every byte but A-Z, a-z, 0-9 and "-._~" written as %XX: safe
// as a query value and as a value of a form body. Upper-case digits are
// what RFC 3986 recommends; a secret is also looked for in lower case
// (base/secrets.h).
std::string percent_encode(std::string_view text, HexCase letters = HexCase::kUpper);

// The byte that the escape "%XX" (hex digits of either case) at `at` of
// `text` stands for; -1 where no whole escape starts there.
int percent_escape_at(std::string_view text, std::size_t at);

}  // namespace vandrell
