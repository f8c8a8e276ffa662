// The address a running page keeps in its lock, as a second run reads it
// back.
#include "konto/page_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrell {
namespace {

TEST(PageAddress, OnlyAnAddressOfOurOwnFormIsTakenFromTheLock) {
  // The letter a is a lower-case hex digit, so the variants with A and g below differ from it in
  // case alone and in alphabet alone.
  const std::string secret(32, 'a');
  EXPECT_TRUE(valid_page_address("http://127.0.0.1:8080/" + secret + "/"));
  EXPECT_TRUE(valid_page_address("http://127.0.0.1:1/0123456789abcdef0123456789abcdef/"));
  // Nearly every entry is the valid form with one part changed: the closing slash, the port, the
  // host, the scheme or the secret. The port 123456 has one digit too many, and 31 digits are one
  // too few for the secret.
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

}  // namespace
}  // namespace vandrell
