/*
 * Takes URLs apart, resolves redirects and strips referers through libcurl's URL handle, and
 * builds form bodies by plain string joining. Each function that parses makes its own handle, so
 * no state passes between calls, and parts are read out through one helper that returns owned
 * strings.
 */
#include "mastodon/url.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "lib/curl/handles.h"

namespace vandrell {
namespace {

// An absent part and a failed read both come back empty. libcurl allocates the text, so it is
// copied and then released with curl_free.
std::string take_part(const CurlUrl& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string copy{text};
  curl_free(text);
  return copy;
}

}  // namespace

Result<UrlParts> parse_url(const std::string& url) {
  const Result<CurlUrl> made = CurlUrl::make();
  if (!made) return made.error();
  const CurlUrl& handle = *made;
  // Any scheme parses, so that the answer does not depend on the protocols
  // libcurl was built with (the phone's has only HTTP and HTTPS); the
  // caller decides which schemes it fetches.
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return Error{curl_url_strerror(code)};
  UrlParts parts{lower(take_part(handle, CURLUPART_SCHEME)),
                 lower(take_part(handle, CURLUPART_HOST)),
                 take_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  // libcurl reads "https:///api" as the host "api"; a web URL needs a host.
  const std::size_t authority = url.find("://");
  const bool web = parts.scheme == "http" || parts.scheme == "https";
  if (web && authority != std::string::npos && url.compare(authority + 3, 1, "/") == 0) {
    return Error{"Host fehlt"};
  }
  return parts;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  const Result<CurlUrl> made = CurlUrl::make();
  if (!made) return made.error();
  const CurlUrl& handle = *made;
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0);
  if (code == CURLUE_OK) {
    code = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (code != CURLUE_OK) return Error{curl_url_strerror(code)};
  std::string resolved = take_part(handle, CURLUPART_URL);
  if (resolved.empty()) return Error{"URL nicht aufzuloesen"};
  return resolved;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string referer_form(const std::string& url) {
  const Result<CurlUrl> made = CurlUrl::make();
  if (!made || curl_url_set(made->get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  const CurlUrl& handle = *made;
  // A null value clears that part of the handle, so the URL read back below no longer contains it.
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return take_part(handle, CURLUPART_URL);
}

std::string form_encode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

}  // namespace vandrell
