#include "mastodon/https_client.h"

#include <string_view>

#include "mastodon/https_transfer.h"

namespace vandrell {
namespace {

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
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

Result<HttpsClient> make_client(asio::io_context& loop, ClientLimits limits) {
  static const CurlGlobal global;  // curl_global_init is once per process
  if (!global.ok()) return Error{"builder error", Error{"cannot initialise libcurl"}};
  if (!curl_fits()) {
    return Error{"builder error", Error{"libcurl lacks OpenSSL or an asynchronous resolver"}};
  }
  Result<TrustAnchorLookup> anchors = TrustAnchorLookup::make();
  if (!anchors) return Error{"builder error", anchors.error()};
  Result<std::unique_ptr<CurlMulti>> multi = CurlMulti::make(loop);
  if (!multi) return Error{"builder error", multi.error()};
  return HttpsClient{std::make_shared<HttpsClientCore>(
      loop, limits, ProxySettings::from_environment(), std::move(*anchors), std::move(*multi))};
}

asio::awaitable<Result<HttpResponse>> HttpsClient::send(HttpRequest request) const {
  Result<std::unique_ptr<HttpResponse::Transfer>> transfer =
      HttpResponse::Transfer::start(core_, std::move(request));
  if (!transfer) co_return transfer.error();
  const Status head = co_await (*transfer)->wait_head();
  if (!head) co_return head.error();
  co_return HttpResponse{std::move(*transfer)};
}

Error status_error(long status, const std::string& url) {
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
    body += **piece;
  }
}

}  // namespace vandrell
