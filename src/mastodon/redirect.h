// The redirect rules, apart from any transfer: whether a hop is followed,
// whether the token goes along, whether a Referer is sent. Pure function.
#pragma once

#include <string_view>

#include "base/error.h"
#include "mastodon/url.h"

namespace vandrell {

// Only these two are fetched, first request or redirect.
bool fetched_scheme(std::string_view scheme);
inline constexpr std::string_view kSchemeRefused = "URL-Schema nicht erlaubt";

struct Hop {
  bool follow = false;        // only to http and https, never with a token down to http
  std::string_view refusal;   // why a hop is not followed
  bool keep_token = false;    // only to the same scheme, host and port
  bool send_referer = false;  // never from https down to http
};

// The hop from `from` (which may not have parsed) to `to`, for a request
// that `carries_token` or not.
Hop next_hop(const Result<UrlParts>& from, const UrlParts& to, bool carries_token);

}  // namespace vandrell
