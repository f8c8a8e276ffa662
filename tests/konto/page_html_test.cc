// The settings page's HTML and the pure helpers beside it: the settings
// under their labels, escaping, the code from the form, the log's end.
#include "konto/page_html.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "konto/commands.h"

namespace vandrell {
namespace {

// The heading a user reads is the row's German label; the member's name,
// as zeigen and setzen know it, stands beneath. Row by row of the table.
TEST(PageHtml, EachSettingUnderItsLabelWithItsNameBeneath) {
  const struct {
    std::string_view name;
    std::string_view label;
  } rows[] = {
      {"enabled", "Abruf"},
      {"interval", "Abstand in Sekunden"},
      {"home", "Startseite"},
      {"mentions", "Benachrichtigungen"},
      {"images", "Vorschaubilder"},
      {"avatars", "Profilbilder"},
      {"catch_up", "Nachholen"},
      {"notification_types", "Benachrichtigungsarten"},
      {"content_warnings", "Inhaltswarnungen"},
      {"actor_titles", "Namen im Titel"},
      {"server_markers", "Lesemarken des Servers"},
      {"withdraw_read", "Gelesenes entfernen"},
  };
  // The loop below indexes kSettings by the rows of this table, so a differing length has to stop
  // the test here. A setting added to kSettings therefore needs its row above, at the same
  // position.
  ASSERT_EQ(std::size(rows), std::size(kSettings));
  PageView view;
  view.base = "/geheim/";
  view.account = Json::object();
  const std::string html = render_page(view);
  // Each search starts behind the previous heading, so the page must show the settings in the
  // table's order; a heading that is present but too early is not found.
  std::size_t from = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const SettingRow& row = kSettings[i];
    EXPECT_EQ(row.name, rows[i].name);
    EXPECT_EQ(row.label, rows[i].label) << row.name;
    const std::string heading = "<span class=\"n\">" + std::string{rows[i].label} +
                                "</span><span class=\"k\">" + std::string{rows[i].name} +
                                "</span><span class=\"h\">" + std::string{row.hint} + "</span>";
    const std::size_t at = html.find(heading, from);
    ASSERT_NE(at, std::string::npos) << heading;
    from = at + heading.size();
  }
}

TEST(PageHtml, EscapesEveryTextForHtml) {
  // Text that already looks escaped is escaped again: the &amp; in the input becomes &amp;amp;, so
  // the reader sees exactly what was given.
  EXPECT_EQ(html_escaped("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  // The bytes c3 bc are a complete two-byte character and stay. The lone c3 at the end lacks its
  // second byte and becomes ef bf bd, the replacement character U+FFFD.
  EXPECT_EQ(html_escaped("gr\xc3\xbc\xc3"), "gr\xc3\xbc\xef\xbf\xbd") << "valid UTF-8 only";
}

// Blanks, tabs and line breaks are dropped everywhere, also inside the code, and the length is
// judged afterwards: 512 characters followed by a space and a line feed still pass, 513 without
// any blanks do not.
TEST(PageHtml, TheCodeWithoutSpacesAndLineBreaks) {
  const struct {
    std::string entered;
    std::string code;  // empty: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {"abc", "abc", ""},
      {" ab c\r\n\td ", "abcd", ""},
      {" \r\n\t", "", "kein Code eingegeben"},
      {"", "", "kein Code eingegeben"},
      {std::string(512, 'x'), std::string(512, 'x'), ""},
      {std::string(513, 'x'), "", "Code zu lang"},
      {std::string(512, 'x') + " \n", std::string(512, 'x'), ""},
  };
  for (const auto& c : cases) {
    const Result<std::string> code = code_from_form(c.entered);
    if (c.code.empty()) {
      ASSERT_FALSE(code.ok()) << c.entered;
      EXPECT_EQ(code.error().message(), c.refusal);
    } else {
      ASSERT_TRUE(code.ok()) << c.entered;
      EXPECT_EQ(*code, c.code);
    }
  }
}

TEST(PageHtml, TheLastLinesOfTheLog) {
  using Lines = std::vector<std::string>;
  // The flag tells whether the text begins at the start of a line. The final line feed closes "c"
  // and does not open an empty fourth line, so the last two are "b" and "c".
  EXPECT_EQ(last_lines("a\nb\nc\n", true, 2), (Lines{"b", "c"}));
  EXPECT_EQ(last_lines("a\nb\nc\n", true, 10), (Lines{"a", "b", "c"}));
  EXPECT_EQ(last_lines("a\nb\nc", true, 10), (Lines{"a", "b", "c"})) << "no final line feed";
  EXPECT_EQ(last_lines("ut of a line\nb\nc\n", false, 10), (Lines{"b", "c"}))
      << "a first line cut by the bound is left out";
  EXPECT_EQ(last_lines("", true, 10), Lines{});
  // Empty lines count as lines: two line feeds give two empty strings, whereas the empty text
  // above gives none.
  EXPECT_EQ(last_lines("\n\n", true, 10), (Lines{"", ""}));
}

}  // namespace
}  // namespace vandrell
