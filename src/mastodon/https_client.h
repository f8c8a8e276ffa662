// The one configured HTTPS client: libcurl's multi-socket interface driven
// by the Asio loop, with a fixed set of settings (user agent, gzip only,
// 30 s connect and 90 s total limits, at most 10 redirects, HTTP/1.1, TLS
// 1.2+ against the built-in trust anchors, proxies read once from the
// environment, http and https only). HttpsClient is a cheap shared handle;
// all copies use one connection pool and one store of TLS sessions.
// Everything runs on the loop thread.
//
// The TLS sessions (TLS 1.3 tickets, TLS 1.2 session ids) live as long as
// the client: a later connection to the same host, port and server name
// offers the session it got last, and a server that refuses it makes a
// full handshake. The chain is verified in every full handshake and the
// host name on every connection, resumed or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/error.h"

namespace vandrell {

// The two time limits. The shipped values are the defaults; tests shorten
// them to run timeout cases in seconds.
struct ClientLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds total{90'000};
};

// The decoded body a REST answer may have: twenty statuses are a few
// hundred KB, and everything read is held in memory and parsed.
inline constexpr std::size_t kMaxRestBody = 2 * 1024 * 1024;

struct HttpRequest {
  // A constructor, not an aggregate: a braced aggregate is what the g++ 12
  // coroutine rule in base/runtime.h is about.
  HttpRequest(std::string url, std::optional<std::string> authorization = std::nullopt,
              std::size_t body_limit = kMaxRestBody)
      : url(std::move(url)), authorization(std::move(authorization)), body_limit(body_limit) {}

  std::string url;
  // The whole Authorization value (e.g. "Bearer abc"), sent as given,
  // never to another host or port after a redirect. Absent: no
  // Authorization header at all.
  std::optional<std::string> authorization;
  // The most decoded body bytes the caller takes. The transfer ends with
  // "request or response body error" once twice as many raw bytes have
  // come: a coded body that says nothing in that much is not worth more.
  std::size_t body_limit;
  // An application/x-www-form-urlencoded body, sent as a POST. A POST
  // follows no redirect: its 3xx answer is the response, so the body (a
  // code or a secret) is never sent anywhere else. Absent: a GET.
  std::optional<std::string> form;
};

class HttpResponse;
class HttpsClientCore;
class CurlGlobal;

class HttpsClient {
 public:
  explicit HttpsClient(std::shared_ptr<HttpsClientCore> core) : core_(std::move(core)) {}

  // Sends a GET (a POST with a form) and completes once the response head has arrived (after
  // redirects). Failures carry the client's texts ("builder error",
  // "error sending request", ...) with " for url (URL)" and their causes.
  asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;

  // Closes every connection the client holds open, so that nothing of it
  // goes over the network until the next request; the TLS sessions stay
  // for the next connections. Refused (false) while a request is under
  // way, including a response not yet dropped.
  bool close_connections() const;

 private:
  std::shared_ptr<HttpsClientCore> core_;
};

// A response whose body is still arriving. Dropping it aborts the transfer.
class HttpResponse {
 public:
  class Transfer;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  // The final status code.
  long status() const;
  // The URL of the final request, after redirects.
  const std::string& url() const;
  // The body length, when the response states it exactly (Content-Length
  // on an uncoded body).
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the (gzip-decoded) body as soon as the network
  // delivers it; nothing at the end of the body.
  asio::awaitable<Result<std::optional<std::string>>> next_piece();
  // The whole remaining body; "request or response body error" with the
  // source "Inhalt groesser als {limit} Bytes" when it exceeds the request's
  // body limit.
  asio::awaitable<Result<std::string>> read_all();
  // The body up to the request's body limit; a longer one is cut there and
  // the rest left unread.
  asio::awaitable<Result<std::string>> read_head_of_body();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// Builds the client; no network access. Fails with "builder error".
// `global` outlives the client.
Result<HttpsClient> make_client(const CurlGlobal& global, asio::io_context& loop,
                                ClientLimits limits = {});

// "HTTP status client error (404 Not Found) for url (URL)" for 4xx,
// "HTTP status server error (...)" for 5xx.
Error status_error(long status, const std::string& url);

}  // namespace vandrell
