// Bounds for texts that leave the program: log lines, terminal lines and
// bus messages. Outside data may hold control characters that forge lines
// or drive a terminal, and may be of any length; these functions make such
// a text safe to show and limit its size. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrell {

// The controls every escape below writes out: C0, DEL, U+0080 to U+009F,
// and the bidirectional marks and overrides (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), which would reorder what follows
// them on a terminal. Each of them makes `text` valid UTF-8 first.

// `text` for a log line: line feed as \n, tab as \t, every other control as
// \xHH (two lower-case hex digits), or \u{H} above U+00FF. A backslash
// stays as it is.
std::string escape_controls(std::string_view text);

// `text` for a terminal line, in both programs: backslash as \\, line feed
// as \n, carriage return as \r, tab as \t, every other control as \u{H}
// (lower-case hex without leading zeros, e.g. \u{1b}).
std::string escaped_text(std::string_view text);

// escaped_text between double quotation marks, with quotation marks in it
// escaped by a backslash too.
std::string quoted_text(std::string_view text);

// Valid UTF-8 `text` cut to at most `max_bytes` bytes (at least 3) at a
// scalar boundary; a text that had to be cut ends in "…".
std::string cut_to_bytes(std::string_view text, std::size_t max_bytes);

// Valid UTF-8 `text` cut to at most `max_scalars` scalar values (at least
// 1); a text that had to be cut ends in "…", which counts as one of them.
std::string cut_to_scalars(std::string_view text, std::size_t max_scalars);

// `text` without trailing white space. libdbus ends some of its texts in a
// line feed, which would leave an empty line after a log line.
std::string trim_trailing_space(std::string_view text);

// Valid UTF-8 `text` with every noncharacter (U+FDD0 to U+FDEF and the last
// two code points of each plane) replaced by U+FFFD: libdbus before 1.6.10
// takes them for invalid UTF-8 and the bus then disconnects the sender.
std::string replace_noncharacters(std::string_view text);

}  // namespace vandrell
