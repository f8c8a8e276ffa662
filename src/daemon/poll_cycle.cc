#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "bilder/cache.h"
#include "daemon/compose.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "mastodon/rest.h"

namespace vandrell {
namespace {

asio::awaitable<void> post(FeedProxy& proxy, const FeedItem& item, const std::string& id) {
  const auto posted = co_await add_feed_item(proxy, item, kSourceName, kSourceDisplayName);
  if (!posted) write_log("Beitrag ausgelassen (" + id + "): " + error_chain(posted.error()));
}

// Oldest first: the server sends the newest entry first.
asio::awaitable<void> post_home(const std::vector<Json>& statuses, const AccountFile& account,
                                ImageBudget& budget, FeedProxy& proxy) {
  for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
    const FeedItem item =
        co_await compose_item(std::string{kSourceDisplayName}, *it, budget, account);
    co_await post(proxy, item, id_text(*it));
  }
}

asio::awaitable<void> post_notifications(const std::vector<Json>& notifications,
                                         const AccountFile& account, ImageBudget& budget,
                                         FeedProxy& proxy) {
  for (auto it = notifications.rbegin(); it != notifications.rend(); ++it) {
    const Json* status = find_member(*it, "status");
    if (status == nullptr || status->is_null()) continue;
    const FeedItem item = co_await compose_item(notification_label(*it), *status, budget, account);
    co_await post(proxy, item, id_text(*status));
  }
}

constexpr std::size_t kMarkerMax = 64;

// A marker goes into the next request's URL and into account.json: only
// what Mastodon ids are made of (digits), and not much of it.
bool usable_marker(std::string_view id) {
  return !id.empty() && id.size() <= kMarkerMax && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// The marker after an answer: the first entry's id, or the old marker when
// the answer is empty or that id could not form a request. An empty id
// keeps the old marker too, so the next pass does not post the page again.
std::string next_marker(const std::vector<Json>& answer, std::string old, std::string_view name) {
  if (answer.empty()) return old;
  std::string id = id_text(answer.front());
  if (usable_marker(id)) return id;
  write_log("Marke verworfen (" + std::string{name} + "): " + first_scalars(id, kMarkerMax));
  return old;
}

}  // namespace

asio::awaitable<Result<Markers>> poll_cycle(const AccountFile& account, const HttpsClient& client,
                                            FeedProxy& proxy, asio::thread_pool& workers) {
  Markers markers{account.last_home(), account.last_notification()};
  const std::uint32_t downloads = account.images() || account.avatars() ? kDownloadsPerPass : 0;
  ImageBudget budget{client, downloads, &workers};

  if (account.home()) {
    auto statuses =
        co_await fetch_home(client, account.instance(), account.token(), markers.last_home);
    if (!statuses) co_return statuses.error();
    co_await post_home(*statuses, account, budget, proxy);
    markers.last_home = next_marker(*statuses, std::move(markers.last_home), "last_home");
  }
  if (account.mentions()) {
    auto notifications = co_await fetch_notifications(client, account.instance(), account.token(),
                                                      markers.last_notification);
    if (!notifications) co_return notifications.error();
    co_await post_notifications(*notifications, account, budget, proxy);
    markers.last_notification =
        next_marker(*notifications, std::move(markers.last_notification), "last_notification");
  }
  co_return markers;
}

}  // namespace vandrell
