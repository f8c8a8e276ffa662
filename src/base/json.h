// The JSON facility: one reader over nlohmann/json that reports positions
// as " at line {} column {}" and limits nesting, the two written forms, and
// lenient member lookups. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vandrell {

// Objects keep their members ordered by key (std::map, byte order).
using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 128;
// Values (scalars and containers) in one document: a bound on the memory a
// small answer can make the tree take.
inline constexpr std::size_t kMaxJsonValues = 100'000;

// What the reader keeps of long strings, so that one long string costs no
// more than its share: every string, member names too, is cut to `most`
// bytes, except the string value of a member named `long_member`, which is
// cut to `long_most`. Cuts fall on a scalar boundary and add nothing.
struct StringCuts {
  std::size_t most = std::numeric_limits<std::size_t>::max();
  std::string_view long_member;
  std::size_t long_most = std::numeric_limits<std::size_t>::max();
};

// Parses exactly one JSON document, white space around it allowed. On
// failure the message names the problem and ends with " at line L column C":
// L is 1-based, C counts the bytes of line L read up to and including the
// offending one (0 when the input ends before any byte of the line).
// Nesting beyond kMaxJsonDepth and more than kMaxJsonValues values fail the
// same way. Of a top-level array only the first `keep` elements are built;
// the rest is read and checked, and left out. Strings are cut by `cuts`.
Result<Json> parse_json(std::string_view text,
                        std::size_t keep = std::numeric_limits<std::size_t>::max(),
                        StringCuts cuts = {});

// JSON text for parse_json from `bytes` that are not valid UTF-8: every
// invalid sequence replaced by U+FFFD, in one pass into one buffer. Of each
// string only its first `longest` bytes of escaped text are kept (whole
// escapes and sequences), since the reader cuts strings shorter anyway;
// without this a body of invalid bytes would triple and the reader buffer
// each string whole. A control character or a broken escape in the part
// left out is kept with what follows, so that the reader still refuses it.
std::string repaired_json_text(std::string_view bytes, std::size_t longest);

// The `longest` for repaired_json_text that leaves every string at least
// as long as `cuts` keeps it: an escape of six bytes may stand for one.
constexpr std::size_t longest_escaped_string(const StringCuts& cuts) {
  const std::size_t most =
      cuts.long_most > cuts.most && !cuts.long_member.empty() ? cuts.long_most : cuts.most;
  return most > std::numeric_limits<std::size_t>::max() / 8 ? most : 6 * most + 12;
}

// One line, no spaces, members sorted; invalid UTF-8 replaced by U+FFFD.
std::string compact_json(const Json& value);

// Two-space indentation, members sorted, no final line feed.
std::string pretty_json(const Json& value);

// The member `key` of an object, or nullptr (also when `value` is no object).
const Json* find_member(const Json& value, std::string_view key);

// The member `key` when it is a string, else the empty text.
std::string string_member(const Json& value, std::string_view key);

// The member `key` when it is a boolean, else `fallback`.
bool bool_member(const Json& value, std::string_view key, bool fallback);

// A JSON number as a signed 64-bit integer: integers beyond the range and
// fractions are cut toward zero and saturated, never wrapped.
std::int64_t saturated_int64(const Json& number);

}  // namespace vandrell
