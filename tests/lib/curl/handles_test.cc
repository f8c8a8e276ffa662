// The owners of libcurl's handles and the setting of an option, with the
// real libcurl.
#include "lib/curl/handles.h"

#include <gtest/gtest.h>

#include "support/curl_global.h"

namespace vandrell {
namespace {

TEST(CurlHandles, AFailedSettingNamesTheOption) {
  testing::curl_global();
  Result<CurlEasy> easy = CurlEasy::make();
  ASSERT_TRUE(easy.ok()) << easy.error().message();
  EXPECT_TRUE(set_easy_option(easy->get(), CURLOPT_TIMEOUT_MS, 1000L).ok());
  // libcurl refuses a TLS version it does not know.
  const Status refused = set_easy_option(easy->get(), CURLOPT_SSLVERSION, 1000L);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with("libcurl lehnt CURLOPT_SSLVERSION ab: "))
      << refused.error().message();
  EXPECT_EQ(easy_option_name(CURLOPT_URL), "CURLOPT_URL");
}

}  // namespace
}  // namespace vandrell
