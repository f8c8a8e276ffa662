// The QR code of the login link, as the page shows it.
#include "konto/qr.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrell {
namespace {

TEST(Qr, TheQrCodeIsAPngOfWholeModules) {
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
