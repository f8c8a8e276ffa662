/*
 * Pins the query text that page_query_tail builds from a page request: types first, then supported
 * types, then min_id, each led by an ampersand and with its value percent-encoded.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "mastodon/list_page.h"

namespace vandrell {
namespace {

TEST(ListPage, PageQueries) {
  EXPECT_EQ(page_query_tail(PageQuery{"5", false, {}, {}}), "") << "since_id is get_list's";
  EXPECT_EQ(page_query_tail(PageQuery{"5", true, {}, {}}), "&min_id=5");
  EXPECT_EQ(page_query_tail(PageQuery{"", true, {}, {}}), "");
  EXPECT_EQ(page_query_tail(PageQuery{"5", true, {"mention", "a b&c/ü"}, {}}),
            "&types[]=mention&types[]=a%20b%26c%2F%C3%BC&min_id=5");
  EXPECT_EQ(page_query_tail(PageQuery{"5", true, {"mention"}, {"admin.sign_up", "a&b"}}),
            "&types[]=mention&supported_types[]=admin.sign_up&supported_types[]=a%26b&min_id=5");
  // With the flag false the id is left out, yet the supported types are still written.
  EXPECT_EQ(page_query_tail(PageQuery{"5", false, {}, {"quote"}}), "&supported_types[]=quote");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
}

}  // namespace
}  // namespace vandrell
