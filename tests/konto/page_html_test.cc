// The settings page's pure parts: escaping, the code from the form, the
// log's end, the stored address, the secret comparison and the QR image.
#include "konto/page_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "konto/page_http.h"
#include "konto/page_run.h"
#include "konto/qr.h"

namespace vandrell {
namespace {

TEST(Page, EscapesEveryTextForHtml) {
  EXPECT_EQ(html_escaped("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(html_escaped("gr\xc3\xbc\xc3"), "gr\xc3\xbc\xef\xbf\xbd") << "valid UTF-8 only";
}

TEST(Page, TheCodeWithoutSpacesAndLineBreaks) {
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

TEST(Page, TheLastLinesOfTheLog) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(last_lines("a\nb\nc\n", true, 2), (Lines{"b", "c"}));
  EXPECT_EQ(last_lines("a\nb\nc\n", true, 10), (Lines{"a", "b", "c"}));
  EXPECT_EQ(last_lines("a\nb\nc", true, 10), (Lines{"a", "b", "c"})) << "no final line feed";
  EXPECT_EQ(last_lines("ut of a line\nb\nc\n", false, 10), (Lines{"b", "c"}))
      << "a first line cut by the bound is left out";
  EXPECT_EQ(last_lines("", true, 10), Lines{});
  EXPECT_EQ(last_lines("\n\n", true, 10), (Lines{"", ""}));
}

TEST(Page, OnlyAnAddressOfOurOwnFormIsTakenFromTheLock) {
  const std::string secret(32, 'a');
  EXPECT_TRUE(valid_page_address("http://127.0.0.1:8080/" + secret + "/"));
  EXPECT_TRUE(valid_page_address("http://127.0.0.1:1/0123456789abcdef0123456789abcdef/"));
  for (const std::string& bad : {
           "http://127.0.0.1:8080/" + secret,
           "http://127.0.0.1:8080/" + secret + "/x",
           "http://127.0.0.1:/" + secret + "/",
           "http://127.0.0.1:123456/" + secret + "/",
           "http://127.0.0.1:80a/" + secret + "/",
           "http://localhost:8080/" + secret + "/",
           "https://127.0.0.1:8080/" + secret + "/",
           "http://127.0.0.1:8080/" + std::string(31, 'a') + "/",
           "http://127.0.0.1:8080/" + std::string(32, 'A') + "/",
           "http://127.0.0.1:8080/" + std::string(31, 'a') + "g/",
           std::string{"javascript:alert(1)"},
           std::string{},
       }) {
    EXPECT_FALSE(valid_page_address(bad)) << bad;
  }
}

TEST(Page, SecretsCompareByValue) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  EXPECT_TRUE(same_secret("", ""));
}

TEST(Page, TheQrCodeIsAPngOfWholeModules) {
  const std::string link =
      "https://mastodon.example/oauth/authorize?client_id=" + std::string(43, 'c') +
      "&scope=read&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"
      "&response_type=code";
  const Result<std::string> png = qr_png(link);
  ASSERT_TRUE(png.ok());
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  const auto u32 = [&](std::size_t at) {
    return (static_cast<unsigned char>((*png)[at]) << 24) |
           (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) |
           static_cast<unsigned char>((*png)[at + 3]);
  };
  const unsigned side = u32(16);
  EXPECT_EQ(side, u32(20));
  // Modules of 6 pixels, a version between 1 and 40 (21 to 177 modules)
  // and the quiet zone of 4 on each side.
  EXPECT_EQ(side % 6, 0u);
  EXPECT_EQ((side / 6 - 8 - 21) % 4, 0u);
  EXPECT_LE(side / 6, 177u + 8);
  EXPECT_EQ(png->substr(png->size() - 8, 4), "IEND");
  EXPECT_LT(png->size(), 4096u) << "small enough to travel in the page";

  const Result<std::string> url = qr_data_url(link);
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_FALSE(qr_png("").ok());
  EXPECT_FALSE(qr_png(std::string(4000, 'x')).ok());
}

}  // namespace
}  // namespace vandrell
