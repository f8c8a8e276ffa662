// The page server's pure parts; its guards are checked against the running
// program in tests/programs/konto_page_test.cc.
#include "konto/page_http.h"

#include <gtest/gtest.h>

namespace vandrell {
namespace {

TEST(PageHttp, SecretsCompareByValue) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
  EXPECT_TRUE(same_secret("", ""));
}

}  // namespace
}  // namespace vandrell
