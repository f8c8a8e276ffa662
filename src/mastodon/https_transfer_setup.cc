// The libcurl settings of one request: those fixed for the client and
// those of each redirect hop (URL, headers, proxy, time left).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <openssl/ssl.h>

#include "mastodon/https_transfer.h"
#include "mastodon/url.h"

namespace vandrell {

Status HttpResponse::Transfer::configure_fixed() {
  CURL* easy = easy_.get();
  Status status = Ok{};
  const auto set = [&](CURLoption option, auto value) {
    if (status) status = set_easy_option(easy, option, value);
  };
  char* const none = nullptr;
  set(CURLOPT_PRIVATE, static_cast<void*>(static_cast<CurlCompletion*>(this)));
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed here, for the Referer and token rules
  set(CURLOPT_USERAGENT, "vandrell (Harmattan)");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is inflated here; nothing else is
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_ENABLE_ALPN, 1L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Only the built-in anchors: no bundle file, no directory, no shared store.
  set(CURLOPT_CAINFO, none);
  set(CURLOPT_CAPATH, none);
  set(CURLOPT_PROXY_CAINFO, none);
  set(CURLOPT_PROXY_CAPATH, none);
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
  set(CURLOPT_SSL_CTX_DATA, const_cast<TrustAnchorLookup*>(&core_->anchors()));
  // Resumes the session the same host, port and server name gave before.
  // The built-in anchors above do not enter the cache's key (libcurl 7.88
  // matches host, port, scheme and the primary TLS settings), so every
  // transfer finds the sessions of the ones before it.
  set(CURLOPT_SHARE, core_->tls_sessions());
  set(CURLOPT_SSL_SESSIONID_CACHE, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(core_->limits().connect.count()));
  set(CURLOPT_MAXAGE_CONN, 90L);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 15L);
  set(CURLOPT_TCP_KEEPINTVL, 15L);
  set(CURLOPT_SOCKOPTFUNCTION, &Transfer::on_sockopt);
  set(CURLOPT_SOCKOPTDATA, static_cast<void*>(this));
  set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_NOPROXY, core_->proxies().no_proxy.c_str());
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  if (form_) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_->size()));
    set(CURLOPT_POSTFIELDS, form_->c_str());
  }
  return status;
}

Status HttpResponse::Transfer::configure_hop() {
  const Result<UrlParts> parts = parse_url(url_);
  if (!parts) return parts.error();
  CurlSlist headers;
  bool ok = headers.append("Accept: */*") && headers.append("Accept-Encoding: gzip");
  if (authorization_) ok = ok && headers.append("Authorization: " + *authorization_);
  if (!referer_.empty()) ok = ok && headers.append("Referer: " + referer_);
  // A form goes out at once: no "Expect: 100-continue" round trip.
  if (form_) {
    ok = ok && headers.append("Content-Type: application/x-www-form-urlencoded") &&
         headers.append("Expect:");
  }
  if (!ok) return Error{"kein Speicher fuer die Kopfzeilen"};
  headers_ = std::move(headers);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  error_buffer_[0] = '\0';
  CURL* easy = easy_.get();
  Status status = set_easy_option(easy, CURLOPT_URL, url_.c_str());
  if (status) status = set_easy_option(easy, CURLOPT_HTTPHEADER, headers_.get());
  if (status) {
    status =
        set_easy_option(easy, CURLOPT_PROXY, core_->proxies().for_scheme(parts->scheme).c_str());
  }
  if (status) status = set_easy_option(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, left.count()));
  return status;
}

int HttpResponse::Transfer::on_sockopt(void*, curl_socket_t socket, curlsocktype purpose) noexcept {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  // libcurl 7.88 sets idle time and interval but not these two. A socket
  // that refuses them (not TCP) keeps working without.
  const int probes = 3;
  const unsigned int user_timeout_ms = 30'000;
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  return CURL_SOCKOPT_OK;
}

CURLcode HttpResponse::Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* anchors) noexcept {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || !static_cast<const TrustAnchorLookup*>(anchors)->install(store)) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace vandrell
