#include "base/secrets.h"

#include <gtest/gtest.h>

namespace vandrell {
namespace {

TEST(Secrets, EveryFormIsHidden) {
  const std::vector<std::string> secrets = {"TOK-abc/def+ghi", "kurz", "beispiel-code"};
  const struct {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"401: invalid token: Bearer TOK-abc/def+ghi", "401: invalid token: Bearer [geheim]"},
      {"TOK-abc/def+ghi und TOK-abc/def+ghi", "[geheim] und [geheim]"},
      // As a form body or a query carries it, with either case of hex digits.
      {"token=TOK-abc%2Fdef%2Bghi&x=1", "token=[geheim]&x=1"},
      {"token=TOK-abc%2fdef%2bghi", "token=[geheim]"},
      {"code=beispiel-code&client_id=beispiel-client-id",
       "code=[geheim]&client_id=beispiel-client-id"},
      // Shorter than eight bytes: an ordinary word.
      {"kurz und gut", "kurz und gut"},
      // A cut end keeps eight or more of the first bytes, or fewer.
      {"Bearer TOK-abc/d", "Bearer [geheim]"},
      {"Bearer TOK-abc/d\xE2\x80\xA6", "Bearer [geheim]\xE2\x80\xA6"},
      {"Bearer TOK-abc/d\xE2\x80\xA6: Quelle", "Bearer [geheim]\xE2\x80\xA6: Quelle"},
      {"token=TOK-abc%2Fde", "token=[geheim]"},
      {"Bearer TOK-abc", "Bearer TOK-abc"},
      // The first bytes elsewhere than at a cut are no secret.
      {"TOK-abc/d ist nicht ganz", "TOK-abc/d ist nicht ganz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_secrets(c.text, secrets), c.hidden) << c.text;
  }
}

TEST(Secrets, EachMessageOfAChainIsACutEnd) {
  const Error error{"401: invalid token: Bearer TOK-abc/de",
                    Error{"Quelle TOK-abc/def+ghi", Error{"TOK-abc/def+g"}}};
  EXPECT_EQ(error_chain(hide_secrets(error, {"TOK-abc/def+ghi"})),
            "401: invalid token: Bearer [geheim]: Quelle [geheim]: [geheim]");
}

TEST(Secrets, RememberedOnesAreHiddenEverywhere) {
  remember_secret("merke-dir-das-token");
  remember_secret("zu-kurz");
  EXPECT_EQ(hide_known_secrets("a merke-dir-das-token zu-kurz"), "a [geheim] zu-kurz");
  for (int i = 0; i < 40; ++i) remember_secret("weiteres-geheimnis-" + std::to_string(i));
  EXPECT_EQ(hide_known_secrets("weiteres-geheimnis-39"), "[geheim]");
}

}  // namespace
}  // namespace vandrell
