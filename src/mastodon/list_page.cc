/*
 * Turns a PageQuery into the arguments of get_list, sending the marker either in the URL as min_id
 * or as the since value.
 */
#include "mastodon/list_page.h"

#include "base/hex.h"
#include "mastodon/rest.h"

namespace vandrell {

// Each part starts with "&", so the list URL must already carry a query. Type "mention" with
// after_marker and marker "42" gives "&types[]=mention&min_id=42".
std::string page_query_tail(const PageQuery& query) {
  std::string tail;
  for (const std::string& type : query.types) tail += "&types[]=" + percent_encode(type);
  for (const std::string& type : query.supported_types) {
    tail += "&supported_types[]=" + percent_encode(type);
  }
  if (query.after_marker && !query.marker.empty()) {
    tail += "&min_id=" + percent_encode(query.marker);
  }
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
