#include "mastodon/list_page.h"

#include "mastodon/rest.h"

namespace vandrell {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string page_query_tail(const PageQuery& query) {
  std::string tail;
  for (const std::string& type : query.types) tail += "&types[]=" + percent_encoded(type);
  if (query.after_marker && !query.marker.empty()) tail += "&min_id=" + query.marker;
  return tail;
}

asio::awaitable<Result<std::vector<Json>>> fetch_page(HttpsClient client, std::string list_url,
                                                      std::string token, PageQuery query) {
  std::string url = list_url + page_query_tail(query);
  std::string since = query.after_marker ? std::string{} : query.marker;
  std::optional<std::string> bearer{std::move(token)};
  co_return co_await get_list(std::move(client), std::move(url), std::move(bearer),
                              std::move(since));
}

}  // namespace vandrell
