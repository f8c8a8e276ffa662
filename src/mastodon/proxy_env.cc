/*
 * Copies the proxy variables into plain strings, so a lookup by scheme reads those copies and not
 * the environment.
 */
#include "mastodon/proxy_env.h"

#include <cstdlib>

namespace vandrell {
namespace {

std::string variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset, so an empty HTTP_PROXY still lets
    // http_proxy through.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  if (std::getenv("REQUEST_METHOD") != nullptr) return {};
  return {variable("ALL_PROXY", "all_proxy"), variable("HTTP_PROXY", "http_proxy"),
          variable("HTTPS_PROXY", "https_proxy"), variable("NO_PROXY", "no_proxy")};
}

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
  const std::string& specific = scheme == "https" ? https : http;
  return specific.empty() ? all : specific;
}

}  // namespace vandrell
