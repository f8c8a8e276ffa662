#include "mastodon/redirect.h"

namespace vandrell {

Hop next_hop(const Result<UrlParts>& from, const UrlParts& to, bool carries_token) {
  Hop hop;
  hop.follow = to.scheme == "http" || to.scheme == "https";
  // The token belongs to the instance: another host or port never sees it.
  hop.keep_token = carries_token && from && same_origin(*from, to);
  hop.send_referer = !(from && from->scheme == "https" && to.scheme == "http");
  return hop;
}

}  // namespace vandrell
