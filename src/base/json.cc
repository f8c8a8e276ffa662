#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace vandrell {
namespace {

// A character iterator that records how far the reader has got, so that a
// limit met inside a SAX callback can name its position like a syntax error.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Cuts valid UTF-8 `text` to at most `most` bytes, at a scalar boundary.
void cut_string(Json::string_t& text, std::size_t most) {
  if (text.size() <= most) return;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Builds the tree through nlohmann's own DOM builder, but stops at the
// first container that would nest deeper than kMaxJsonDepth or at the
// value after kMaxJsonValues, leaves the elements of a top-level array
// past the first `keep` unbuilt, cuts strings as `cuts` says before they
// are copied into the tree, and keeps the position and text of a parse
// error instead of throwing.
class LimitedSax {
 public:
  LimitedSax(Json& root, std::size_t keep, StringCuts cuts)
      : dom_(root, false), keep_(keep), cuts_(cuts) {}

  bool null() { return value() && (skipping() || dom_.null()); }
  bool boolean(bool v) { return value() && (skipping() || dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) {
    return value() && (skipping() || dom_.number_integer(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return value() && (skipping() || dom_.number_unsigned(v));
  }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return value() && (skipping() || dom_.number_float(v, s));
  }
  bool string(Json::string_t& v) {
    // The lexer's own buffer: cut in place, the tree gets only the cut text.
    cut_string(v, std::exchange(long_member_next_, false) ? cuts_.long_most : cuts_.most);
    return value() && (skipping() || dom_.string(v));
  }
  bool binary(Json::binary_t& v) { return value() && (skipping() || dom_.binary(v)); }
  bool start_object(std::size_t n) { return open(false) && (skipping() || dom_.start_object(n)); }
  bool key(Json::string_t& v) {
    long_member_next_ = !cuts_.long_member.empty() && v == cuts_.long_member;
    cut_string(v, cuts_.most);
    return skipping() || dom_.key(v);
  }
  bool end_object() { return close() || dom_.end_object(); }
  bool start_array(std::size_t n) { return open(true) && (skipping() || dom_.start_array(n)); }
  bool end_array() { return close() || dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_position_ = position;
    error_text_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool too_many() const { return too_many_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_text() const { return error_text_; }

 private:
  // Counts one value; an element of the top-level array beyond the first
  // `keep_` starts being skipped.
  bool value() {
    long_member_next_ = false;
    if (++values_ > kMaxJsonValues) {
      too_many_ = true;
      return false;
    }
    if (depth_ == 1 && top_is_array_ && skip_from_ == 0 && kept_++ >= keep_) {
      skip_from_ = 1;
      skip_scalar_ = true;
    }
    return true;
  }
  bool open(bool array) {
    if (!value()) return false;
    if (depth_ == 0) top_is_array_ = array;
    if (skip_scalar_) skip_scalar_ = false;  // a skipped element that is a container
    if (++depth_ > kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  // Leaves a container; true when it was skipped (nothing to tell the DOM).
  bool close() {
    const bool skipped = skip_from_ != 0;
    --depth_;
    if (skipped && depth_ == skip_from_) skip_from_ = 0;
    return skipped;
  }
  // Called after value(): a skipped scalar ends its skip at once.
  bool skipping() {
    if (skip_scalar_) {
      skip_scalar_ = false;
      skip_from_ = 0;
      return true;
    }
    return skip_from_ != 0;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t keep_;
  StringCuts cuts_;
  bool long_member_next_ = false;  // the value to come is long_member's
  std::size_t kept_ = 0;
  std::size_t values_ = 0;
  int depth_ = 0;
  int skip_from_ = 0;  // the depth at which the skipped element sits, 0: none
  bool skip_scalar_ = false;
  bool top_is_array_ = false;
  bool too_deep_ = false;
  bool too_many_ = false;
  std::size_t error_position_ = 0;
  std::string error_text_;
};

// nlohmann's texts read "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error ..."; keep only the description, since the
// position is computed here in our own terms.
std::string describe(const std::string& what) {
  std::string text = what;
  if (const auto bracket = text.find("] ");
      text.starts_with("[json.exception.") && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  if (text.starts_with("parse error")) {
    if (const auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  }
  return text;
}

// Byte offset (0-based) of the bracket that opens nesting level
// kMaxJsonDepth + 1, scanning strings with their escapes.
std::size_t too_deep_offset(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// `position` counts the bytes read including the offending one; past the
// end of the input it means the input ended, and then a final line feed
// has already opened the next line.
Error positioned(std::string description, std::string_view text, std::size_t position) {
  const bool at_end = position > text.size();
  const std::size_t bytes_read = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bytes_read; ++i) {
    if (text[i] == '\n' && (at_end || i + 1 < bytes_read)) {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{description + " at line " + std::to_string(line) + " column " +
               std::to_string(bytes_read - line_start)};
}

// The length of the escape at `pos` (a backslash): two bytes, six for
// \uXXXX, twelve for a surrogate pair; 0 for one the reader refuses.
std::size_t escape_length(std::string_view s, std::size_t pos) {
  const auto hex4 = [&](std::size_t at) {
    if (at + 4 > s.size()) return -1L;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = hex_digit_value(s[i]);
      if (digit < 0) return -1L;
      value = value * 16 + digit;
    }
    return value;
  };
  if (pos + 1 >= s.size()) return 0;
  if (std::string_view{"\"\\/bfnrt"}.find(s[pos + 1]) != std::string_view::npos) return 2;
  if (s[pos + 1] != 'u') return 0;
  const long unit = hex4(pos + 2);
  if (unit < 0) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return 6;
  // A high surrogate counts only with its low one, so that no cut falls
  // between them.
  if (pos + 7 >= s.size() || s[pos + 6] != '\\' || s[pos + 7] != 'u') return 0;
  const long low = hex4(pos + 8);
  return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
}

}  // namespace

Result<Json> parse_json(std::string_view text, std::size_t keep, StringCuts cuts) {
  // nlohmann skips a UTF-8 byte order mark silently; it is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return positioned("syntax error - unexpected byte order mark", text, 1);
  }
  Json root;
  LimitedSax sax(root, keep, cuts);
  const char* furthest = text.data();
  const bool done = Json::sax_parse(CountingIterator{text.data(), &furthest},
                                    CountingIterator{text.data() + text.size(), &furthest}, &sax);
  if (sax.too_many()) {
    return positioned("more than " + std::to_string(kMaxJsonValues) + " values", text,
                      static_cast<std::size_t>(furthest - text.data()));
  }
  if (sax.too_deep()) {
    return positioned("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", text,
                      too_deep_offset(text) + 1);
  }
  if (!done) return positioned(describe(sax.error_text()), text, sax.error_position());
  return root;
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string string_member(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string{};
}

bool bool_member(const Json& value, std::string_view key, bool fallback) {
  const Json* member = find_member(value, key);
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

std::int64_t saturated_int64(const Json& number) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (number.is_number_integer() && !number.is_number_unsigned()) {
    return number.get<std::int64_t>();
  }
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max()
                                                         : static_cast<std::int64_t>(u);
  }
  const double d = number.get<double>();
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (d >= 9223372036854775808.0) return Limits::max();
  if (d <= -9223372036854775808.0) return Limits::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

std::string repaired_json_text(std::string_view bytes, std::size_t longest) {
  std::string out;
  // Invalid bytes at most triple; the pages of the reserve never written
  // are never touched.
  out.reserve(bytes.size() * kReplacementCharacter.size());
  bool in_string = false;
  std::size_t kept = 0;  // of the current string
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const char c = bytes[pos];
    std::size_t length = 1;
    std::string_view unit = bytes.substr(pos, 1);
    bool refused = false;
    if (in_string && c == '\\') {
      length = escape_length(bytes, pos);
      refused = length == 0;
      length = std::max<std::size_t>(length, 1);
      unit = bytes.substr(pos, length);
    } else if (const int n = utf8_sequence_length(bytes, pos); n > 0) {
      length = static_cast<std::size_t>(n);
      unit = bytes.substr(pos, length);
    } else {
      length = static_cast<std::size_t>(-n);
      unit = kReplacementCharacter;
    }
    pos += length;
    if (!in_string) {
      in_string = c == '"';
      kept = 0;
      out.append(unit);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    // What the reader refuses stays, and so does all that follows it: the
    // reader stops there.
    if (refused || static_cast<unsigned char>(c) < 0x20) {
      longest = std::numeric_limits<std::size_t>::max();
    }
    if (kept + unit.size() > longest) {
      kept = longest;
      continue;
    }
    kept += unit.size();
    out.append(unit);
  }
  return out;
}

}  // namespace vandrell
