// Inside the HTTPS client (private to https_client.cc and
// https_transfer.cc): the shared core with its multi handle, proxies and
// trust anchors, and one request's transfer with its redirect hops.
//
// Loop thread only. A Transfer keeps its core alive; libcurl calls it back
// through static trampolines that only record what happened and wake the
// waiting coroutine through a posted timer cancel, never resuming it
// inline. Dropping a Transfer abandons the request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "lib/curl/handles.h"
#include "lib/curl/multi.h"
#include "mastodon/body_buffer.h"
#include "mastodon/https_client.h"
#include "mastodon/idle_connections.h"
#include "mastodon/proxy_env.h"
#include "mastodon/trust_anchors.h"

namespace vandrell {

class HttpsClientCore {
 public:
  HttpsClientCore(asio::io_context& loop, ClientLimits limits, ProxySettings proxies,
                  TrustAnchorLookup anchors, CurlTlsSessions sessions,
                  std::unique_ptr<CurlMulti> multi)
      : loop_(loop),
        limits_(limits),
        proxies_(std::move(proxies)),
        anchors_(std::move(anchors)),
        sessions_(std::move(sessions)),
        multi_(std::move(multi)) {}

  // Closes every connection of the pool (see CurlMulti::close_connections).
  bool close_connections();
  // Before a request: a pool with a connection that holds bytes nobody
  // asked for is closed; false when it cannot be (another transfer runs),
  // and the request then opens a fresh connection itself.
  bool pool_fit_for_reuse();
  IdleConnections& idle() { return idle_; }

  asio::io_context& loop() const { return loop_; }
  const ClientLimits& limits() const { return limits_; }
  const ProxySettings& proxies() const { return proxies_; }
  const TrustAnchorLookup& anchors() const { return anchors_; }
  CURLSH* tls_sessions() const { return sessions_.get(); }
  CurlMulti& multi() const { return *multi_; }

 private:
  asio::io_context& loop_;
  ClientLimits limits_;
  ProxySettings proxies_;
  TrustAnchorLookup anchors_;  // outlives the TLS contexts of the pool
  // Every transfer names it; it outlives the pool and the transfers (each
  // holds this core).
  CurlTlsSessions sessions_;
  IdleConnections idle_;
  std::unique_ptr<CurlMulti> multi_;  // the pool: destroyed first
};

class HttpResponse::Transfer final : public CurlCompletion {
 public:
  // Checks the request and starts it; "builder error" when it cannot be
  // formed.
  static Result<std::unique_ptr<Transfer>> start(std::shared_ptr<HttpsClientCore> core,
                                                 HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Completes once the final response head has arrived.
  asio::awaitable<Status> wait_head();
  asio::awaitable<Result<std::optional<std::string>>> next_piece();

  long status() const { return status_; }
  const std::string& url() const { return url_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  std::size_t body_limit() const { return body_limit_; }
  // "request or response body error" because of the body limit.
  Error too_large_error() const;

  void on_done(CURLcode result) override;
  void on_abandoned(Error why) override;

 private:
  enum class Phase { kHead, kRedirect, kBody, kDone };

  Transfer(std::shared_ptr<HttpsClientCore> core, CurlEasy easy, HttpRequest request);
  Status configure_fixed();
  Status configure_hop();
  void follow_redirect();
  void finish(std::optional<Error> error);
  void end_of_head();
  void header_line(std::string_view line);
  std::size_t body_bytes(const char* data, std::size_t size);
  void refuse_reuse_after_excess();
  void wake() { signal_.cancel(); }
  asio::awaitable<void> wait();
  Error transfer_error(CURLcode code) const;
  Error failed_transfer(Error cause) const;
  Error with_url(const char* message, Error source) const;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count,
                               void* self) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static int on_sockopt(void* self, curl_socket_t socket, curlsocktype purpose) noexcept;
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* anchors) noexcept;

  std::shared_ptr<HttpsClientCore> core_;
  CurlEasy easy_;
  CurlSlist headers_;
  asio::steady_timer signal_;
  std::chrono::steady_clock::time_point deadline_;
  std::string url_;
  std::optional<std::string> authorization_;
  std::size_t body_limit_;
  std::uint64_t raw_body_bytes_ = 0;
  // The body's length as the head states it, coded or not.
  std::optional<std::uint64_t> declared_length_;
  bool too_large_ = false;
  std::optional<std::string> form_;
  std::string referer_;
  std::string next_url_;
  int redirects_ = 0;
  Phase phase_ = Phase::kHead;
  bool in_multi_ = false;
  bool head_delivered_ = false;
  // The head being read.
  std::string location_;
  std::string content_encoding_;
  // The final response.
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
  BodyBuffer body_;
  std::optional<Error> error_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace vandrell
