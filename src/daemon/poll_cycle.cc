#include "daemon/poll_cycle.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "account/opt_in.h"
#include "bilder/cache.h"
#include "daemon/compose.h"
#include "daemon/list_walk.h"
#include "daemon/log.h"
#include "daemon/posted_items.h"
#include "mastodon/list_page.h"
#include "mastodon/read_markers.h"
#include "mastodon/rest.h"
#include "text/filters.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

// What every item of one cycle is composed and posted with.
struct CycleItems {
  const AccountFile& account;
  const OptIns& options;
  ImageBudget& budget;
  FeedProxy& proxy;
  // The server's read markers, when asked for and had: entries at or
  // below them were read elsewhere and are not posted.
  const std::optional<ReadMarkers>& read;
  // Whether posted items are kept, for their withdrawal.
  bool keep_posted;
  // The time the server's filters expire against, one for the cycle.
  std::time_t now;
};

// Posts `item`; yields the feed's number for it, or nothing after a
// failure, which is logged with `id`.
asio::awaitable<std::optional<std::int64_t>> post(FeedProxy& proxy, const FeedItem& item,
                                                  const std::string& id) {
  const auto posted = co_await add_feed_item(proxy, item, kSourceName, kSourceDisplayName);
  if (posted) co_return *posted;
  // A lost bus is the daemon's end, not this item's failure.
  if (bus_lost(proxy.bus())) co_return std::nullopt;
  write_log("Beitrag ausgelassen (" + id + "): " + error_chain(posted.error()));
  co_return std::nullopt;
}

// When items are kept, remembers a posted one under the id its list's
// read marker is compared with. A negative number is the feed's refusal:
// there is nothing to take back.
void keep(const CycleItems& cycle, std::optional<std::int64_t> posted, ListState& list,
          std::string entry_id) {
  if (!cycle.keep_posted || !posted || *posted < 0) return;
  remember(list.posted, PostedItem{*posted, std::move(entry_id)});
}

asio::awaitable<void> post_status(const Json& status, CycleItems& cycle, ListState& list) {
  const std::string id = id_text(status);
  if (cycle.read && id_at_or_below(id, cycle.read->home)) co_return;
  // A hidden status is handled all the same: the marker moves past it.
  const FilterVerdict verdict = filter_verdict(status, kHomeContext, cycle.now);
  if (verdict.action == FilterAction::kHide) co_return;
  const FeedItem item = co_await compose_item(std::string{kSourceDisplayName}, status, cycle.budget,
                                              cycle.account, verdict);
  const auto posted = co_await post(cycle.proxy, item, id);
  keep(cycle, posted, list, id);
}

// With a type list only the listed types reach the feed; servers before
// Mastodon 3.5 ignore "types[]", so the list is applied here as well.
bool wanted(const std::string& type, const OptIns& options) {
  const auto& types = options.notification_types;
  return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
}

asio::awaitable<void> post_notification(const Json& notification, CycleItems& cycle,
                                        ListState& list) {
  const std::string type = string_member(notification, "type");
  const std::string id = id_text(notification);
  if (!wanted(type, cycle.options)) co_return;
  if (cycle.read && id_at_or_below(id, cycle.read->notifications)) co_return;
  const FilterVerdict verdict = notification_filter_verdict(notification, cycle.now);
  if (verdict.action == FilterAction::kHide) co_return;
  const std::optional<FeedItem> item = co_await compose_notification_item(
      notification, cycle.budget, cycle.account, cycle.options, verdict);
  if (!item) co_return;
  // A failure names the status, or the notification when it has none.
  const Json* status = find_member(notification, "status");
  const std::string shown = status != nullptr && !status->is_null() ? id_text(*status) : id;
  const auto posted = co_await post(cycle.proxy, *item, shown);
  keep(cycle, posted, list, id);
}

// The server's read markers, or nothing when the request fails.
asio::awaitable<std::optional<ReadMarkers>> read_elsewhere(const AccountFile& account,
                                                           const HttpsClient& client) {
  Result<ReadMarkers> read =
      co_await fetch_read_markers(client, account.instance(), account.token());
  if (!read) {
    write_log("Lesemarken: " + error_chain(read.error()));
    co_return std::nullopt;
  }
  co_return std::move(*read);
}

// One list from `marker` on, posting the entries that `list` has not
// handled with `post_entry`; moves `marker` and yields the failure of a
// later page, if any; fails when the list's first request fails.
asio::awaitable<Result<std::optional<Error>>> fetch_list(const HttpsClient& client,
                                                         const CycleItems& cycle,
                                                         std::string list_url, PageQuery base,
                                                         std::string& marker, ListState& list,
                                                         EntryPost post_entry) {
  const AccountFile& account = cycle.account;
  const PageFetch fetch = [&](PageQuery query) {
    return fetch_page(client, list_url, account.token(), std::move(query));
  };
  Result<ListWalk> walked =
      co_await walk_list(marker, list, base, cycle.options.catch_up, fetch, post_entry);
  if (!walked) co_return walked.error();
  marker = std::move(walked->marker);
  co_return std::move(walked->later_failure);
}

// Both lists, each as far as its switch and the opt-ins say. A failed
// home request ends the cycle with nothing had; a failed notifications
// request keeps the home marker that moved.
asio::awaitable<CycleOutcome> fetch_lists(const HttpsClient& client, CycleItems& cycle,
                                          LoginState& state) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  const AccountFile& account = cycle.account;
  CycleOutcome outcome;
  if (account.home()) {
    ListState& list = state.kept.home;
    const EntryPost post_entry = [&](const Json& status) {
      return post_status(status, cycle, list);
    };
    std::string url = home_url(account.instance());
    PageQuery base;
    Result<std::optional<Error>> fetched = co_await fetch_list(
        client, cycle, std::move(url), std::move(base), state.markers.last_home, list, post_entry);
    if (!fetched) {
      outcome.failures.push_back(fetched.error());
      co_return outcome;
    }
    if (*fetched) outcome.failures.push_back(**fetched);
  }
  if (account.mentions()) {
    ListState& list = state.kept.notifications;
    const EntryPost post_entry = [&](const Json& notification) {
      return post_notification(notification, cycle, list);
    };
    std::string url = notifications_url(account.instance());
    PageQuery base;
    base.types = cycle.options.notification_types;
    base.supported_types = supported_notification_types();
    Result<std::optional<Error>> fetched =
        co_await fetch_list(client, cycle, std::move(url), std::move(base),
                            state.markers.last_notification, list, post_entry);
    if (!fetched) outcome.failures.push_back(fetched.error());
    if (fetched && *fetched) outcome.failures.push_back(**fetched);
  }
  outcome.lists_had = true;
  co_return outcome;
}

// Takes what was read elsewhere off the feed, after the posting, so that a
// feed slow to answer costs the new entries nothing.
asio::awaitable<void> withdraw(DaemonState& kept, const ReadMarkers& read, FeedProxy& proxy) {
  const Withdrawal withdrawal = co_await withdraw_read(kept, read, proxy);
  if (withdrawal.failed == 0 || !withdrawal.last) co_return;
  write_log("Entfernen fehlgeschlagen: " + std::to_string(withdrawal.failed) +
            " Eintraege, zuletzt: " + error_chain(*withdrawal.last));
}

}  // namespace

asio::awaitable<CycleOutcome> poll_cycle(const AccountFile& account, LoginState& state,
                                         const HttpsClient& client, FeedProxy& proxy,
                                         asio::thread_pool& workers) {
  const OptIns options = read_opt_ins(account);
  const std::uint32_t downloads = account.images() || account.avatars() ? kDownloadsPerPass : 0;
  ImageBudget budget{client, downloads, &workers, &write_log};
  std::optional<ReadMarkers> read;
  if (options.server_markers) {
    std::optional<ReadMarkers> had = co_await read_elsewhere(account, client);
    read = std::move(had);
  }
  CycleItems cycle{account,           options, budget, proxy, read, options.withdraw_read,
                   std::time(nullptr)};

  CycleOutcome outcome = co_await fetch_lists(client, cycle, state);
  // Also after a failed cycle: what it posted can be read elsewhere too.
  // Not after the loss of the bus, which ends the daemon unsaved.
  if (options.withdraw_read && read && !bus_lost(proxy.bus())) {
    co_await withdraw(state.kept, *read, proxy);
  }
  co_return outcome;
}

}  // namespace vandrell
