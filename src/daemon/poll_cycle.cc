#include "daemon/poll_cycle.h"

#include "bilder/cache.h"
#include "daemon/compose.h"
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

}  // namespace

asio::awaitable<Result<Markers>> poll_cycle(const AccountFile& account, const HttpsClient& client,
                                            FeedProxy& proxy, asio::thread_pool& workers) {
  Markers markers{account.last_home(), account.last_notification()};
  const std::uint32_t downloads = account.images() || account.avatars() ? kDownloadsPerPass : 0;
  ImageBudget budget{client, downloads, &workers, &write_log};

  if (account.home()) {
    auto statuses =
        co_await fetch_home(client, account.instance(), account.token(), markers.last_home);
    if (!statuses) co_return statuses.error();
    co_await post_home(*statuses, account, budget, proxy);
    if (!statuses->empty()) markers.last_home = id_text(statuses->front());
  }
  if (account.mentions()) {
    auto notifications = co_await fetch_notifications(client, account.instance(), account.token(),
                                                      markers.last_notification);
    if (!notifications) co_return notifications.error();
    co_await post_notifications(*notifications, account, budget, proxy);
    if (!notifications->empty()) markers.last_notification = id_text(notifications->front());
  }
  prune_cache();
  co_return markers;
}

}  // namespace vandrell
