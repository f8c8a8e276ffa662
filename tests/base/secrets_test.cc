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

// However a server or a library spells it back: percent-encoded in part,
// as JSON writes a "/", in another letter case, or all at once; cut in the
// middle of an escape too.
TEST(Secrets, EverySpellingIsHidden) {
  const std::vector<std::string> secrets = {"Tok/AbC+dEf/123"};
  const struct {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"t=Tok/AbC+dEf/123", "t=[geheim]"},
      {"t=Tok%2FAbC%2BdEf%2F123", "t=[geheim]"},
      {"t=Tok/AbC%2BdEf/123", "t=[geheim]"},
      {"t=Tok%2fAbC+dEf/123;", "t=[geheim];"},
      {"{\"t\":\"Tok\\/AbC+dEf\\/123\"}", "{\"t\":\"[geheim]\"}"},
      {"TOK/ABC+DEF/123 tok/abc+def/123", "[geheim] [geheim]"},
      {"t=tOK\\/aBc%2bDEF%2f123&", "t=[geheim]&"},
      // Each letter of an escape as it comes.
      {"t=%54%6f%6B/AbC+dEf/123", "t=[geheim]"},
      // Cut, also inside an escape or a "\/".
      {"t=Tok%2FAbC%2BdE%2", "t=[geheim]"},
      {"t=Tok%2FAbC%2BdE%", "t=[geheim]"},
      {"t=Tok\\/AbC+\\", "t=[geheim]"},
      {"t=TOK/ABC+d\xE2\x80\xA6 mehr", "t=[geheim]\xE2\x80\xA6 mehr"},
      // Not the secret: a different byte behind an escape.
      {"t=Tok%2EAbC+dEf/123", "t=Tok%2EAbC+dEf/123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_secrets(c.text, secrets), c.hidden) << c.text;
    EXPECT_EQ(holds_secret(c.text, secrets), c.hidden != c.text) << c.text;
  }
}

// A URL's user-info is a secret whoever knows it: a proxy's password in
// curl's error, or any address with a name and password in it.
TEST(Secrets, TheUserInfoOfEveryUrlIsHidden) {
  const struct {
    std::string text;
    std::string hidden;
  } cases[] = {
      {"Unsupported proxy scheme for 'socks9://bob:Proxy-Pass-123@proxy.example:1080'",
       "Unsupported proxy scheme for 'socks9://[geheim]@proxy.example:1080'"},
      {"http://anna@host/x https://b:c@d?e=f@g", "http://[geheim]@host/x https://[geheim]@d?e=f@g"},
      {"\"https:\\/\\/u:p@w@host\\/pfad\"", "\"https:\\/\\/[geheim]@host\\/pfad\""},
      // An "@" only in the path, the query or the fragment is no user-info.
      {"https://mastodon.example/@anna", "https://mastodon.example/@anna"},
      {"https://host?x=@y https://host#@z", "https://host?x=@y https://host#@z"},
      {"https://@host mail: anna@example.org", "https://@host mail: anna@example.org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_secrets(c.text, {}), c.hidden) << c.text;
    EXPECT_FALSE(holds_secret(c.text, {})) << "the user-info is no remembered secret";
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
