// The proxies the client uses, read once from the environment when the
// client is built: ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each in
// upper case first, then lower case; nothing at all in a CGI environment
// (REQUEST_METHOD set), so that a request's "Proxy:" header can never steer
// us. libcurl's own reading of these variables is switched off per request.
#pragma once

#include <string>
#include <string_view>

namespace vandrell {

struct ProxySettings {
  std::string all;
  std::string http;
  std::string https;
  std::string no_proxy;

  static ProxySettings from_environment();

  // The proxy for a URL of `scheme`; empty means go direct.
  const std::string& for_scheme(std::string_view scheme) const;
};

}  // namespace vandrell
