#include "mastodon/redirect.h"

namespace vandrell {

bool fetched_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

Hop next_hop(const Result<UrlParts>& from, const UrlParts& to, bool carries_token) {
  Hop hop;
  const bool downgrade = from && from->scheme == "https" && to.scheme == "http";
  if (!fetched_scheme(to.scheme)) {
    hop.refusal = kSchemeRefused;
  } else if (downgrade && carries_token) {
    // A token never travels in clear, not even towards the instance itself.
    hop.refusal = "Umleitung von https auf http abgelehnt";
  } else {
    hop.follow = true;
  }
  // The token belongs to the instance: another scheme, host or port never
  // sees it.
  hop.keep_token = carries_token && from && same_origin(*from, to);
  hop.send_referer = !downgrade;
  return hop;
}

}  // namespace vandrell
