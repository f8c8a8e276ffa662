/*
 * Runs one request as a curl easy handle on the shared multi, through its redirects to the end of
 * the body. Curl's callbacks move phase_ from kHead to kRedirect for a hop to be followed, or to
 * kBody for the answer; finish() sets kDone. They store what came and call wake(), while the
 * coroutines wait_head() and next_piece() check that state again after each wait. A redirect is
 * followed only from on_done(), once the handle has left the multi, and the same handle is then
 * added again for the next hop.
 */
#include "mastodon/https_transfer.h"

#include <algorithm>

#include <openssl/ssl.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/bounded_text.h"
#include "base/c_callback.h"
#include "base/utf8.h"
#include "mastodon/redirect.h"
#include "mastodon/url.h"

namespace vandrell {
namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What may follow "Authorization: " without breaking the header.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the one control character let through; a CR or LF would end the header line and start
    // another. Without the cast, bytes from 0x80 up could be negative and count as below 0x20.
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Also strips the CR LF that ends a header line, so header_line() sees the blank line after a head
// as empty.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Error builder_error(const std::string& url, Error source) {
  return Error{"builder error for url (" + url + ")", std::move(source)};
}

}  // namespace

Result<std::unique_ptr<HttpResponse::Transfer>> HttpResponse::Transfer::start(
    std::shared_ptr<HttpsClientCore> core, HttpRequest request) {
  const Result<UrlParts> parts = parse_url(request.url);
  if (!parts) return Error{"builder error", parts.error()};
  if (!fetched_scheme(parts->scheme)) {
    return builder_error(request.url, Error{std::string{kSchemeRefused}});
  }
  if (request.authorization && !valid_header_value(*request.authorization)) {
    return builder_error(request.url, Error{"ungueltiger Wert einer Kopfzeile"});
  }
  Result<CurlEasy> easy = CurlEasy::make();
  if (!easy) return builder_error(request.url, easy.error());
  const std::string url = request.url;
  std::unique_ptr<Transfer> transfer{new Transfer(std::move(core), std::move(*easy), request)};
  Status configured = transfer->configure_fixed();
  // The pool could be neither used as it is nor closed, so this request opens a connection of its
  // own. The core is reached through the transfer because `core` was moved into it.
  if (configured && !transfer->core_->pool_fit_for_reuse()) {
    configured = set_easy_option(transfer->easy_.get(), CURLOPT_FRESH_CONNECT, 1L);
  }
  if (configured) configured = transfer->configure_hop();
  if (!configured) return builder_error(url, configured.error());
  if (Status added = transfer->core_->multi().add(transfer->easy_.get()); !added) {
    return builder_error(url, added.error());
  }
  // Set only after add() has worked: on the returns above, the destructor must not remove a handle
  // that the multi never took.
  transfer->in_multi_ = true;
  return transfer;
}

// signal_ and deadline_ read core_, not the moved-from parameter, so core_ must stay declared
// before them. The deadline is a point in time counted from here, not from each hop.
HttpResponse::Transfer::Transfer(std::shared_ptr<HttpsClientCore> core, CurlEasy easy,
                                 HttpRequest request)
    : core_(std::move(core)),
      easy_(std::move(easy)),
      signal_(core_->loop()),
      deadline_(std::chrono::steady_clock::now() + core_->limits().total),
      url_(std::move(request.url)),
      authorization_(std::move(request.authorization)),
      body_limit_(request.body_limit),
      form_(std::move(request.form)) {}

HttpResponse::Transfer::~Transfer() {
  if (in_multi_) core_->multi().remove(easy_.get());
}

void HttpResponse::Transfer::on_done(CURLcode result) {
  // While the handle is still in the multi, it names the connection it
  // has just returned to the pool (none when the connection was closed).
  curl_socket_t pooled = CURL_SOCKET_BAD;
  if (result == CURLE_OK &&
      curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &pooled) == CURLE_OK &&
      pooled != CURL_SOCKET_BAD) {
    core_->idle().returned(pooled);
  }
  core_->multi().remove(easy_.get());
  in_multi_ = false;
  // The handle is out of the multi by now, as follow_redirect() sets it up anew and adds it again.
  if (result == CURLE_OK && phase_ == Phase::kRedirect) {
    follow_redirect();
  } else if (result == CURLE_OK) {
    finish(std::nullopt);
  } else {
    finish(transfer_error(result));
  }
}

// Clears in_multi_ without calling remove(): the handle must already be out of the multi when this
// is called.
void HttpResponse::Transfer::on_abandoned(Error why) {
  in_multi_ = false;
  finish(failed_transfer(std::move(why)));
}

void HttpResponse::Transfer::follow_redirect() {
  // redirects_ counts the hops already followed, so the tenth redirect is still followed and the
  // eleventh ends in the error.
  if (redirects_ >= kMaxRedirects) {
    return finish(with_url("error following redirect", Error{"too many redirects"}));
  }
  const Result<UrlParts> from = parse_url(url_);
  const Result<UrlParts> to = parse_url(next_url_);
  if (!to) return finish(with_url("error following redirect", to.error()));
  const Hop hop = next_hop(from, *to, authorization_.has_value());
  if (!hop.follow) {
    return finish(with_url("error following redirect", Error{std::string{hop.refusal}}));
  }
  // A token once dropped stays dropped, even if a later hop leads back to the first host.
  if (!hop.keep_token) authorization_.reset();
  // Made from the old url_, so it must come before the next line. After that line, errors name the
  // redirect's target.
  referer_ = hop.send_referer ? referer_form(url_) : std::string{};
  url_ = next_url_;
  ++redirects_;
  phase_ = Phase::kHead;
  if (const Status configured = configure_hop(); !configured) {
    return finish(with_url("error following redirect", configured.error()));
  }
  if (Status added = core_->multi().add(easy_.get()); !added) {
    return finish(with_url("error following redirect", added.error()));
  }
  in_multi_ = true;
}

void HttpResponse::Transfer::finish(std::optional<Error> error) {
  phase_ = Phase::kDone;
  error_ = std::move(error);
  wake();
}

Error HttpResponse::Transfer::too_large_error() const {
  return with_url("request or response body error",
                  Error{"Inhalt groesser als " + std::to_string(body_limit_) + " Bytes"});
}

Error HttpResponse::Transfer::transfer_error(CURLcode code) const {
  // Comes first because body_bytes() stops an oversized body by returning 0, which curl reports
  // merely as a failed write.
  if (too_large_) return too_large_error();
  const std::string detail =
      trim_trailing_space(error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code));
  Error cause = code == CURLE_OPERATION_TIMEDOUT ? Error{"operation timed out", Error{detail}}
                                                 : Error{detail};
  return failed_transfer(std::move(cause));
}

Error HttpResponse::Transfer::failed_transfer(Error cause) const {
  return with_url(head_delivered_ ? "request or response body error" : "error sending request",
                  std::move(cause));
}

Error HttpResponse::Transfer::with_url(const char* message, Error source) const {
  return Error{std::string{message} + " for url (" + url_ + ")", std::move(source)};
}

void HttpResponse::Transfer::header_line(std::string_view line) {
  if (phase_ != Phase::kHead) return;  // trailers, or the head is already done
  // Each status line starts a new head, so fields of an interim 1xx answer do not leak into the
  // final one.
  if (line.starts_with("HTTP/")) {
    location_.clear();
    content_encoding_.clear();
    return;
  }
  if (trim(line).empty()) return end_of_head();
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = lower(line.substr(0, colon));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "location") location_ = value;
  if (name == "content-encoding") content_encoding_ = lower(value);
}

void HttpResponse::Transfer::end_of_head() {
  CURL* easy = easy_.get();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return;  // an interim answer; the real head follows
  if (!location_.empty() && is_redirect(status) && !form_) {
    // A Location that does not parse is not followed: the redirect itself
    // becomes the answer, as with any other 3xx.
    Result<std::string> target = resolve_url(url_, location_);
    if (target) {
      next_url_ = std::move(*target);
      phase_ = Phase::kRedirect;
      // No wake() here: for wait_head() nothing has happened until a later hop brings the answer
      // or an error.
      return;
    }
  }
  status_ = status;
  phase_ = Phase::kBody;
  head_delivered_ = true;
  body_.set_gzip(content_encoding_ == "gzip");
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // The declared length counts bytes as sent, so body_bytes() can use it for a gzip body too.
  // content_length_ promises the reader a size, which holds only when nothing is decoded.
  if (length >= 0) declared_length_ = static_cast<std::uint64_t>(length);
  if (length >= 0 && (content_encoding_.empty() || content_encoding_ == "identity")) {
    content_length_ = static_cast<std::uint64_t>(length);
  }
  wake();
}

std::size_t HttpResponse::Transfer::body_bytes(const char* data, std::size_t size) {
  if (phase_ == Phase::kRedirect) return size;  // a redirect's own body is not wanted
  // Counted as it comes, before any decoding: a small coded body cannot
  // make the reader work through more than twice the limit.
  raw_body_bytes_ += size;
  // Halving the count avoids the overflow that doubling a large limit could bring. With a limit of
  // 10, a count of 21 still passes and 22 aborts.
  if (raw_body_bytes_ / 2 > body_limit_) {
    too_large_ = true;
    return 0;  // aborts the transfer
  }
  if (declared_length_ && raw_body_bytes_ >= *declared_length_) refuse_reuse_after_excess();
  // Curl keeps the refused bytes and delivers them again once next_piece() resumes the transfer.
  if (!body_.accept(data, size)) return CURL_WRITEFUNC_PAUSE;
  wake();
  return size;
}

// At the body's declared end, libcurl reads no further; bytes that came
// with the last ones in one TLS record wait decrypted in OpenSSL, where
// no look at the socket sees them. Then the connection goes when the
// transfer ends instead of back to the pool. (Bytes still in the socket
// are found by IdleConnections.)
void HttpResponse::Transfer::refuse_reuse_after_excess() {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_OPENSSL || tls->internals == nullptr) {
    return;
  }
  auto* ssl = static_cast<SSL*>(tls->internals);
  // SSL_pending() counts decrypted bytes; SSL_has_pending() also reports records that were read
  // but not yet processed.
  if (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1) {
    static_cast<void>(set_easy_option(easy_.get(), CURLOPT_FORBID_REUSE, 1L));
  }
}

// Taking fewer bytes than given aborts the transfer.
std::size_t HttpResponse::Transfer::on_header(char* data, std::size_t size, std::size_t count,
                                              void* self) noexcept {
  return guarded(
      [&] {
        static_cast<Transfer*>(self)->header_line({data, size * count});
        return size * count;
      },
      std::size_t{0});
}

std::size_t HttpResponse::Transfer::on_body(char* data, std::size_t size, std::size_t count,
                                            void* self) noexcept {
  return guarded([&] { return static_cast<Transfer*>(self)->body_bytes(data, size * count); },
                 std::size_t{0});
}

asio::awaitable<void> HttpResponse::Transfer::wait() {
  // The timer is not meant to expire; the wait ends by cancellation, and its error code is ignored
  // because callers check the state themselves. Setting the expiry cancels a wait already queued,
  // so only one coroutine may wait at a time.
  signal_.expires_at(std::chrono::steady_clock::time_point::max());
  std::error_code woken;
  co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
}

asio::awaitable<Status> HttpResponse::Transfer::wait_head() {
  while (phase_ == Phase::kHead || phase_ == Phase::kRedirect) co_await wait();
  // Decided by head_delivered_, not by the phase: a short answer may be kDone already, and an
  // error after the head is left for next_piece() to report.
  if (!head_delivered_) {
    co_return error_ ? *error_ : with_url("error sending request", Error{"keine Antwort"});
  }
  co_return Ok{};
}

asio::awaitable<Result<std::optional<std::string>>> HttpResponse::Transfer::next_piece() {
  for (;;) {
    if (in_multi_ && body_.take_resume()) {
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // may deliver into the body at once
    }
    // Pieces at hand go out before the phase is looked at, so data that came before a failure
    // still reaches the reader ahead of the error.
    Result<std::optional<std::string>> piece = body_.next();
    if (!piece) co_return with_url("error decoding response body", piece.error());
    if (*piece) co_return std::move(*piece);
    // The gzip stream has ended: whatever the server sends on is not part
    // of the body, so it is not waited for.
    if (body_.ended()) co_return std::optional<std::string>{};
    if (phase_ == Phase::kDone) {
      if (error_) co_return *error_;
      // Curl can end without an error although the gzip stream inside was cut short; only the
      // decoder knows.
      if (!body_.complete()) {
        co_return with_url("error decoding response body", Error{"unerwartetes Ende der Daten"});
      }
      co_return std::optional<std::string>{};
    }
    co_await wait();
  }
}

}  // namespace vandrell
