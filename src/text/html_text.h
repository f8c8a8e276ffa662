// Status HTML to plain text, and the choice of a status's link. Fixed
// string replacements and a two-state tag stripper: no HTML parser, no
// state, linear in the input. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vandrell {

// Paragraph and line breaks to line feeds, tags stripped, the seven
// entities of the table decoded, White_Space trimmed at both ends.
std::string plain_text(std::string_view html);

// The preview card's url, else the first ordinary link of the content:
// not a mention, not a hashtag, not a profile on `instance`, not a tag page.
// Empty when there is none.
std::string item_link(const Json& status, std::string_view instance);

// &lt; &gt; &quot; &#39; &apos; &nbsp; and last &amp;, each decoded once.
std::string decode_entities(std::string_view text);

// The raw double-quoted value of `name` in one tag's text, or nothing.
std::optional<std::string> attribute_value(std::string_view tag, std::string_view name);

// Every occurrence of `from` replaced by `to`, left to right, no overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vandrell
