#include "base/utf8.h"

#include <algorithm>
#include <array>

namespace vandrell {
namespace {

constexpr std::string_view kReplacement = kReplacementCharacter;

}  // namespace

int utf8_sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  int need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    const std::size_t i = pos + static_cast<std::size_t>(k);
    if (i >= s.size() || byte(i) < low || byte(i) > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

bool is_white_space(char32_t c) {
  static constexpr std::array<char32_t, 8> kOthers = {0x0085, 0x00A0, 0x1680, 0x2028,
                                                      0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return std::find(kOthers.begin(), kOthers.end(), c) != kOthers.end();
}

namespace {

// The size of `bytes` with its invalid sequences replaced.
std::size_t repaired_size(std::string_view bytes) {
  std::size_t size = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = utf8_sequence_length(bytes, pos);
    size += n > 0 ? static_cast<std::size_t>(n) : kReplacement.size();
    pos += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return size;
}

}  // namespace

// Reserved once at the exact size: invalid bytes triple, and a buffer
// that grows by doubling would hold the old and the new copy at once.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(repaired_size(bytes));
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = utf8_sequence_length(bytes, pos);
    if (n > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
      pos += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      pos += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = utf8_sequence_length(bytes, pos);
    if (n < 0) return false;
    pos += static_cast<std::size_t>(n);
  }
  return true;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  ++pos;
  for (; extra > 0 && pos < text.size(); --extra, ++pos) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
  }
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_scalar(text, pos);
  return std::string{text.substr(0, pos)};
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(next_scalar(text, pos))) end = pos;
  }
  return std::string{text.substr(begin, end - begin)};
}

std::string lower(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vandrell
