/*
 * Converts bytes and numbers to hex digits and back, and builds percent escapes from the same
 * digits. Writing goes through digit_of, reading through hex_digit_value, which takes both letter
 * cases.
 */
#include "base/hex.h"

namespace vandrell {
namespace {

char digit_of(unsigned value, HexCase letters) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  // The mask lets append_byte pass the whole byte for its second digit: 0xA7 gives a from the
  // shifted value, then 7.
  return (letters == HexCase::kLower ? kLower : kUpper)[value & 0xf];
}

void append_byte(std::string& out, unsigned char byte, HexCase letters) {
  out += digit_of(byte >> 4, letters);
  out += digit_of(byte, letters);
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string hex_bytes(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) append_byte(out, static_cast<unsigned char>(c), letters);
  return out;
}

std::string hex_number(std::uint64_t value, std::size_t min_digits, HexCase letters) {
  std::string reversed;
  // The body runs once even for 0, which gives "0". For 0x1b and four digits it collects "b1",
  // pads to "b100" and returns "001b".
  do {
    reversed += digit_of(static_cast<unsigned>(value & 0xf), letters);
    value >>= 4;
  } while (value != 0);
  if (reversed.size() < min_digits) reversed.append(min_digits - reversed.size(), '0');
  return {reversed.rbegin(), reversed.rend()};
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view text, HexCase letters) {
  std::string out;
  for (const char c : text) {
    // Works byte by byte, so é in UTF-8 becomes two escapes, %C3%A9 in upper case.
    if (unreserved(c)) {
      out += c;
    } else {
      out += '%';
      append_byte(out, static_cast<unsigned char>(c), letters);
    }
  }
  return out;
}

int percent_escape_at(std::string_view text, std::size_t at) {
  // Two characters must follow the percent sign: "%4" gives -1, "%41" gives 4 * 16 + 1 = 65.
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int high = hex_digit_value(text[at + 1]);
  const int low = hex_digit_value(text[at + 2]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace vandrell
