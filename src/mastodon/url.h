// URL facts the client needs for its redirect rules, read with libcurl's
// URL parser. Pure functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vandrell {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // explicit, or the scheme's default
};

// The parts of an absolute URL; fails with the parser's text.
Result<UrlParts> parse_url(const std::string& url);

// `reference` (a Location value) resolved against the absolute URL `base`.
Result<std::string> resolve_url(const std::string& base, const std::string& reference);

// Same scheme, host and port: a switch between http and https is another
// origin even where the port stays the same.
bool same_origin(const UrlParts& a, const UrlParts& b);

// The form of `url` sent as Referer: without user name, password and
// fragment. Empty when the URL does not parse.
std::string referer_form(const std::string& url);

// Name and value of one field of a query or a form body.
using FormField = std::pair<std::string, std::string>;

// "name=value&name=value" in the given order, both sides percent-encoded
// (base/hex.h).
std::string form_encode(const std::vector<FormField>& fields);

}  // namespace vandrell
