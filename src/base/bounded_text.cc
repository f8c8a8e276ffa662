#include "base/bounded_text.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace vandrell {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // …
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// C0, DEL, C1, and the marks and overrides of the bidirectional
// algorithm, which reorder what a terminal shows after them (U+202E shows
// the rest of the line backwards).
bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_noncharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

enum class Form { kLog, kTerminal, kQuoted };

// How `c` is written in `form`; empty when it stays as it is.
std::string escape_of(char32_t c, Form form) {
  if (c == '\n') return "\\n";
  if (c == '\t') return "\\t";
  if (form != Form::kLog) {
    if (c == '\\') return "\\\\";
    if (c == '\r') return "\\r";
    if (c == '"' && form == Form::kQuoted) return "\\\"";
  }
  if (!is_control(c)) return {};
  if (form == Form::kLog && c <= 0xFF) return "\\x" + hex_number(c, 2);
  return "\\u{" + hex_number(c) + "}";
}

std::string escaped_in(std::string_view text, Form form) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const std::string escaped = escape_of(next_scalar(valid, pos), form);
    if (escaped.empty()) {
      out.append(valid, start, pos - start);
    } else {
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  return escaped_in(text, Form::kLog);
}

std::string escaped_text(std::string_view text) {
  return escaped_in(text, Form::kTerminal);
}

std::string quoted_text(std::string_view text) {
  return "\"" + escaped_in(text, Form::kQuoted) + "\"";
}

std::string cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string{text};
  std::size_t end = max_bytes - kEllipsis.size();
  // Back to the lead byte of the scalar that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out{text.substr(0, end)};
  out += kEllipsis;
  return out;
}

std::string cut_to_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  std::size_t keep = 0;  // bytes of the first max_scalars - 1 scalars
  for (std::size_t n = 0; pos < text.size(); ++n) {
    if (n == max_scalars) {
      std::string out{text.substr(0, keep)};
      out += kEllipsis;
      return out;
    }
    next_scalar(text, pos);
    if (n + 1 < max_scalars) keep = pos;
  }
  return std::string{text};
}

std::string trim_trailing_space(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
  return std::string{text.substr(0, end == std::string_view::npos ? 0 : end + 1)};
}

std::string replace_noncharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_noncharacter(next_scalar(text, pos))) {
      out += kReplacement;
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

}  // namespace vandrell
