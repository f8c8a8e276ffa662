/*
 * Pins down how a status's HTML becomes plain text, which of its links an item opens, and how a
 * single attribute is read from a tag. The input is matched as text rather than parsed as HTML, so
 * many rows record exact spellings, such as lower-case tags and double quotes, that decide the
 * result. For links, a card comes first, then the first anchor that is neither a mention, a
 * hashtag nor a profile or tag page of the own instance.
 */
#include "text/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrell {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(PlainText, EdgeCases) {
  // Only a closing and an opening p that touch give a blank line; with a space between them just
  // the space remains. Entities are decoded once, so "&amp;lt;" ends as "&lt;" and not as "<". An
  // opening "<" that is never closed swallows the rest: "x < y" leaves "x".
  const TextCase cases[] = {
      {"<p>Hallo</p><p>Welt</p>", "Hallo\n\nWelt"},
      {"<p>a<br />b<br/>c<br>d</p>", "a\nb\nc\nd"},
      {"<p>a</p> <p>b</p>", "a b"},
      {"<P>A</P><P>B</P>", "AB"},
      {"<p>A <br >B</p>", "A B"},
      {"<p>Es<b>s</b>en</p>", "Essen"},
      {"<p>1 &lt; 2 &amp;&amp; 3 &gt; 2</p>", "1 < 2 && 3 > 2"},
      {"&amp;lt;", "&lt;"},
      {"&hellip; and &#8230;", "&hellip; and &#8230;"},
      {"<p>&nbsp;Hallo&nbsp;</p>", "Hallo"},
      {"a > b", "a  b"},
      {"x < y", "x"},
      {"<p>   </p>", ""},
      {"", ""},
      {"&quot;zitat&quot; &#39;a&apos;", "\"zitat\" 'a'"},
      {"\xC2\xA0 Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x83", "Gr\xC3\xBC\xC3\x9F\x65"},
      {"<p>eins\n  zwei</p>", "eins\n  zwei"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.input), c.expected) << c.input;
}

Json anchors(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::string content = "<p>";
  for (const auto& [css, href] : list) {
    content += "<a ";
    // An empty css leaves the attribute out altogether, so that link has no class instead of an
    // empty one. The href goes in unescaped, which lets a test write entities itself.
    if (*css != '\0') content += std::string("class=\"") + css + "\" ";
    content += std::string("href=\"") + href + "\">x</a> ";
  }
  return Json{{"content", content + "</p>"}};
}

TEST(ItemLink, EdgeCases) {
  Json with_card = anchors({{"", "/other"}});
  with_card["card"] = Json{{"url", "/c?a&amp;b"}};
  EXPECT_EQ(item_link(with_card, "h"), "/c?a&b");

  // An empty card address counts as no card, so the search goes on to the anchors and passes over
  // the two marked by their class.
  Json empty_card =
      anchors({{"mention", "/@x"}, {"mention hashtag", "/tags/x"}, {"", "/a?b=1&amp;c=2"}});
  empty_card["card"] = Json{{"url", ""}};
  EXPECT_EQ(item_link(empty_card, "any"), "/a?b=1&c=2");

  EXPECT_EQ(item_link(anchors({{"u-url mention", "/@x"}, {"hashtag", "/t"}}), "h"), "");
  // The host argument decides here: with "h" the address "//h/@y" is a profile of the own instance
  // and is skipped, while the same address is accepted on the next line, where the host is empty.
  EXPECT_EQ(item_link(anchors({{"", "//h/@y"}, {"", "/z"}}), "h"), "/z");
  EXPECT_EQ(item_link(anchors({{"", "//h/@y"}}), ""), "//h/@y");
  EXPECT_EQ(item_link(anchors({{"", "https://h/tags/rust"}, {"", "/ok"}}), "h"), "/ok");
  // Only profiles are passed over on the own instance, not its other pages.
  EXPECT_EQ(item_link(anchors({{"", "https://h/about"}, {"", "/z"}}), "h"), "https://h/about");
  // A post below a profile, "/@a/1", is passed over like the profile itself.
  EXPECT_EQ(item_link(anchors({{"", "https://h/@a/1"}, {"", "https://h/x"}}), "h"), "https://h/x");

  const Json single_quoted{{"content", "<a href='/q'>q</a><a href=\"/r\">r</a>"}};
  EXPECT_EQ(item_link(single_quoted, "h"), "/r");
  const Json data_href{{"content", "<a data-href=\"/d\" href=\"/e\">d</a>"}};
  EXPECT_EQ(item_link(data_href, "h"), "/d");
}

TEST(ItemLink, MalformedContentGivesNoLink) {
  const struct {
    Json status;
    const char* why;
  } cases[] = {
      {Json{{"content", "<a href=\"/x\""}}, "anchor never closed"},
      {Json{{"content", "<A HREF=\"/x\">x</A>"}}, "capitals are not seen"},
      {Json{{"content", "<a\nhref=\"/x\">x</a>"}}, "line feed after a"},
      {Json{{"content", "<a title=\"t\">x</a>"}}, "no href"},
      {Json{{"content", 5}}, "content not a string"},
      {Json::array(), "status not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_link(c.status, "h"), "") << c.why;
}

// The value comes back undecoded, so turning "&amp;" into "&" is left to the caller. A missing
// closing quote gives nullopt, not the rest of the text.
TEST(AttributeValue, FindsOnlyDoubleQuotedValues) {
  EXPECT_EQ(attribute_value("<a href=\"/x\" class=\"c\"", "class"), "c");
  EXPECT_EQ(attribute_value("<a href=\"&amp;\"", "href"), "&amp;");
  EXPECT_EQ(attribute_value("<a href='/x'", "href"), std::nullopt);
  EXPECT_EQ(attribute_value("<a href=\"/x", "href"), std::nullopt);
}

}  // namespace
}  // namespace vandrell
