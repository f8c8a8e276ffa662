// UTF-8 helpers shared by the text rendering, the REST errors and the
// trial modes. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrell {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD (one per
// maximal invalid subpart, as Unicode recommends).
std::string to_valid_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence at `pos` of `bytes`, or, where
// none starts there, the length of the maximal invalid subpart negated
// (never 0): the unit to_valid_utf8 replaces by one U+FFFD.
int utf8_sequence_length(std::string_view bytes, std::size_t pos);

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// `bytes` is valid UTF-8 as it stands (checked in place, nothing copied).
bool is_valid_utf8(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string first_scalars(std::string_view text, std::size_t count);

// Whether `scalar` has the Unicode White_Space property.
bool is_white_space(char32_t scalar);

// `text` without Unicode White_Space at either end.
std::string trim_white_space(std::string_view text);

// Decodes the scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `scalar`.
void append_utf8(std::string& out, char32_t scalar);

// `text` with the ASCII letters A-Z in lower case; every other byte as is.
std::string lower(std::string_view text);

}  // namespace vandrell
