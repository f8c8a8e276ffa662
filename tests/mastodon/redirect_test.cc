/*
 * Checks next_hop, which decides from the old URL, the new URL and whether the request carries a
 * token if a redirect is followed, if the token goes along and if a Referer is sent. A table runs
 * pairs of URLs through parse_url and next_hop, and a second test pins the texts given for refused
 * hops.
 */
#include "mastodon/redirect.h"

#include <string>

#include <gtest/gtest.h>

namespace vandrell {
namespace {

struct HopCase {
  std::string from;
  std::string to;
  bool carries_token;
  bool follow;
  bool keep_token;
  bool send_referer;
};

TEST(Redirect, NextHopFollowsTheRules) {
  // Letter case and a written default port make no new origin: A.EXAMPLE:443 over https keeps the
  // token, while port 8443 on the same host loses it.
  const HopCase cases[] = {
      {"https://a.example/x", "https://a.example/y", true, true, true, true},
      {"https://a.example/x", "https://A.EXAMPLE:443/y", true, true, true, true},
      {"https://a.example/x", "https://b.example/y", true, true, false, true},
      {"https://a.example/x", "https://a.example:8443/y", true, true, false, true},
      // A token is never taken from https down to http; without one the
      // hop is followed, without Referer.
      {"https://a.example/x", "http://a.example/y", true, false, false, false},
      {"https://a.example/x", "http://a.example/y", false, true, false, false},
      {"http://a.example/x", "https://a.example/y", true, true, false, true},
      // Another scheme is another origin, even on the same port.
      {"http://a.example:443/x", "https://a.example/y", true, true, false, true},
      {"https://a.example:80/x", "http://a.example/y", false, true, false, false},
      {"https://a.example/x", "https://a.example/y", false, true, false, true},
      {"https://a.example/x", "ftp://a.example/y", true, false, false, true},
      {"https://a.example/x", "file:///etc/passwd", true, false, false, true},
      {"kaputt", "https://a.example/y", true, true, false, true},
  };
  for (const HopCase& c : cases) {
    const Result<UrlParts> to = parse_url(c.to);
    ASSERT_TRUE(to.ok()) << c.to;
    // The old URL is passed as an unchecked Result, so "kaputt" arrives as a failed parse: the hop
    // is followed, but the token is dropped.
    const Hop hop = next_hop(parse_url(c.from), *to, c.carries_token);
    EXPECT_EQ(hop.follow, c.follow) << c.from << " -> " << c.to;
    EXPECT_EQ(hop.keep_token, c.keep_token) << c.from << " -> " << c.to;
    EXPECT_EQ(hop.send_referer, c.send_referer) << c.from << " -> " << c.to;
  }
}

TEST(Redirect, ARefusedHopSaysWhy) {
  const Result<UrlParts> http = parse_url("http://a.example/y");
  const Result<UrlParts> ftp = parse_url("ftp://a.example/y");
  ASSERT_TRUE(http.ok() && ftp.ok());
  const Result<UrlParts> from = parse_url("https://a.example/x");
  EXPECT_EQ(next_hop(from, *http, true).refusal, "Umleitung von https auf http abgelehnt");
  // A foreign scheme is refused even without a token, unlike the step down to http.
  EXPECT_EQ(next_hop(from, *ftp, false).refusal, "URL-Schema nicht erlaubt");
}

}  // namespace
}  // namespace vandrell
