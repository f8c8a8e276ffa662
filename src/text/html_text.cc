/*
 * Turns status HTML into plain text and picks a status's link by plain string searches. Both paths
 * share the entity table: text is decoded after its tags are gone, a link after it is cut from its
 * attribute.
 */
#include "text/html_text.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace vandrell {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Rows run in order, each on the result of the one before. Only a directly adjoining "</p><p>"
// gives a blank line; other paragraph tags are left to strip_tags.
constexpr std::array<Row, 4> kBreaks = {{
    {"</p><p>", "\n\n"},
    {"<br />", "\n"},
    {"<br/>", "\n"},
    {"<br>", "\n"},
}};

// "&amp;" must stay last: "&amp;lt;" then ends as the text "&lt;", while an earlier row for it
// would let "&lt;" decode it again to "<".
constexpr std::array<Row, 7> kEntities = {{
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&nbsp;", " "},
    {"&amp;", "&"},
}};

template <std::size_t N>
std::string apply_rows(std::string text, const std::array<Row, N>& rows) {
  for (const auto& [from, to] : rows) {
    if (text.find(from) != std::string::npos) text = replace_all(text, from, to);
  }
  return text;
}

// '<' and '>' are ASCII and never part of a multi-byte sequence, so a
// byte-wise scan treats every scalar value as a whole.
std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

bool is_mention_or_hashtag(std::string_view tag) {
  const std::string css = attribute_value(tag, "class").value_or("");
  return css.find("mention") != std::string::npos || css.find("hashtag") != std::string::npos;
}

std::optional<std::string> ordinary_href(std::string_view tag, std::string_view instance) {
  if (is_mention_or_hashtag(tag)) return std::nullopt;
  const auto href = attribute_value(tag, "href");
  if (!href) return std::nullopt;
  // Decoded before the checks below, so that they see the address as it will be returned.
  std::string link = decode_entities(*href);
  if (!instance.empty()) {
    // For instance "example.org" this is "//example.org/@", which matches a profile under either
    // http or https.
    const std::string own_profile = "//" + std::string(instance) + "/@";
    if (link.find(own_profile) != std::string::npos) return std::nullopt;
  }
  if (link.find("/tags/") != std::string::npos) return std::nullopt;
  return link;
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // `from` must not be empty, since `pos` would then never advance. The search resumes behind each
  // hit in the input, so inserted text is not searched again.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string decode_entities(std::string_view text) {
  return apply_rows(std::string(text), kEntities);
}

std::string plain_text(std::string_view html) {
  // Breaks are replaced first, because strip_tags would drop them, and entities decoded last, so
  // that "&lt;b&gt;" survives as "<b>" instead of being stripped as a tag.
  const std::string broken = apply_rows(std::string(html), kBreaks);
  return trim_white_space(decode_entities(strip_tags(broken)));
}

std::optional<std::string> attribute_value(std::string_view tag, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const auto start = tag.find(pattern);
  if (start == std::string_view::npos) return std::nullopt;
  const auto begin = start + pattern.size();
  const auto end = tag.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(begin, end - begin));
}

std::string item_link(const Json& status, std::string_view instance) {
  if (const Json* card = find_member(status, "card")) {
    // A card's url skips the mention, profile and tag checks; an empty one falls through to the
    // content.
    if (std::string url = string_member(*card, "url"); !url.empty()) return decode_entities(url);
  }
  const std::string content = string_member(status, "content");
  const std::string_view rest_of = content;
  for (std::size_t pos = 0;;) {
    const auto open = rest_of.find("<a ", pos);
    if (open == std::string_view::npos) return {};
    const auto close = rest_of.find('>', open);
    if (close == std::string_view::npos) return {};
    // Continuing from this tag's end makes each round advance, so the loop ends once no complete
    // "<a " tag is left.
    pos = close;
    if (auto link = ordinary_href(rest_of.substr(open, close - open), instance)) return *link;
  }
}

}  // namespace vandrell
