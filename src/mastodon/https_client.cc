/*
 * Builds the shared client and carries a request from send() to a readable response. make_client()
 * checks libcurl, then puts trust anchors, TLS sessions, proxy settings and the multi handle into
 * one HttpsClientCore. send() starts a Transfer on that core and waits for its head; the
 * HttpResponse then owns the Transfer and pulls the body through next_piece(). read_all() and
 * read_head_of_body() loop over the same pieces and differ in what they do at the body limit.
 */
#include "mastodon/https_client.h"

#include <array>
#include <string_view>
#include <utility>

#include "lib/curl/global.h"
#include "mastodon/https_transfer.h"

namespace vandrell {
namespace {

using Reason = std::pair<long, std::string_view>;

constexpr std::array<Reason, 39> kReasonPhrases = {{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// A status that is not in the table, such as 499, gets the placeholder text instead of failing.
std::string_view reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "<unknown status code>";
}

// The handshake needs OpenSSL's SSL_CTX (a libcurl built on another TLS
// library cannot use the built-in anchors), and name resolution must run
// off the loop (curl's threaded resolver, or c-ares in the static phone
// build, where glibc's resolver fails on the phone's old kernel).
bool curl_fits() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::string_view{info->ssl_version}.starts_with("OpenSSL/") &&
         (info->features & CURL_VERSION_ASYNCHDNS) != 0;
}

}  // namespace

Result<HttpsClient> make_client(const CurlGlobal& global, asio::io_context& loop,
                                ClientLimits limits) {
  // The first step that fails ends the build, and its error becomes the source of a "builder
  // error".
  if (!global.ok()) return Error{"builder error", Error{"libcurl nicht zu initialisieren"}};
  if (!curl_fits()) {
    return Error{"builder error",
                 Error{"libcurl ohne OpenSSL oder ohne asynchronen Namensaufloeser"}};
  }
  Result<TrustAnchorLookup> anchors = TrustAnchorLookup::make();
  if (!anchors) return Error{"builder error", anchors.error()};
  Result<CurlTlsSessions> sessions = CurlTlsSessions::make();
  if (!sessions) return Error{"builder error", sessions.error()};
  Result<std::unique_ptr<CurlMulti>> multi = CurlMulti::make(loop);
  if (!multi) return Error{"builder error", multi.error()};
  return HttpsClient{std::make_shared<HttpsClientCore>(
      loop, limits, ProxySettings::from_environment(), std::move(*anchors), std::move(*sessions),
      std::move(*multi))};
}

bool HttpsClient::close_connections() const {
  return core_->close_connections();
}

bool HttpsClientCore::close_connections() {
  // On a refusal nothing is forgotten: the connections are still open, and idle_ must go on
  // describing them.
  if (!multi_->close_connections()) return false;
  idle_.forget_all();
  return true;
}

// Closes the pool only when an idle connection holds bytes nobody asked for. False means that the
// pool could not be closed; Transfer::start() then asks curl for a fresh connection.
bool HttpsClientCore::pool_fit_for_reuse() {
  return !idle_.any_unasked_bytes() || close_connections();
}

asio::awaitable<Result<HttpResponse>> HttpsClient::send(HttpRequest request) const {
  Result<std::unique_ptr<HttpResponse::Transfer>> transfer =
      HttpResponse::Transfer::start(core_, std::move(request));
  if (!transfer) co_return transfer.error();
  const Status head = co_await (*transfer)->wait_head();
  // Returning here destroys the Transfer, whose destructor takes the handle out of the multi if it
  // is still in it.
  if (!head) co_return head.error();
  co_return HttpResponse{std::move(*transfer)};
}

Error status_error(long status, const std::string& url) {
  // The only split is at 500, so a status below 400 would be called a client error too: callers
  // must pass an error status.
  const char* kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  return Error{std::string{kind} + " (" + std::to_string(status) + " " +
               std::string{reason_phrase(status)} + ") for url (" + url + ")"};
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const {
  return transfer_->status();
}
const std::string& HttpResponse::url() const {
  return transfer_->url();
}
std::optional<std::uint64_t> HttpResponse::content_length() const {
  return transfer_->content_length();
}

asio::awaitable<Result<std::optional<std::string>>> HttpResponse::next_piece() {
  co_return co_await transfer_->next_piece();
}

asio::awaitable<Result<std::string>> HttpResponse::read_all() {
  std::string body;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await transfer_->next_piece();
    if (!piece) co_return piece.error();
    if (!*piece) co_return body;
    // Checked before the append, so the body never grows past the limit: with a limit of 10 and 8
    // bytes held, a piece of 2 is taken and a piece of 3 ends in the error.
    if (body.size() + (*piece)->size() > transfer_->body_limit()) {
      co_return transfer_->too_large_error();
    }
    body += **piece;
  }
}

asio::awaitable<Result<std::string>> HttpResponse::read_head_of_body() {
  std::string body;
  const std::size_t limit = transfer_->body_limit();
  while (body.size() < limit) {
    Result<std::optional<std::string>> piece = co_await transfer_->next_piece();
    if (!piece) co_return piece.error();
    if (!*piece) break;
    // Copies no more than the room left: with a limit of 10 and 8 bytes held, a piece of 5 adds 2,
    // and the loop ends without asking for another.
    body.append(**piece, 0, limit - body.size());
  }
  co_return body;
}

}  // namespace vandrell
