#include "daemon/posted_items.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

// One list's share of a withdrawal: the items at or below `marker` are
// removed while time is left before `deadline`.
asio::awaitable<void> withdraw_list(std::vector<PostedItem>& list, const std::string& marker,
                                    FeedProxy& proxy, Clock::time_point deadline,
                                    Withdrawal& outcome) {
  std::vector<PostedItem> staying;
  for (PostedItem& item : list) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (id_at_or_below(item.entry_id, marker) && left.count() > 0 && !bus_lost(proxy.bus())) {
      const auto limit = std::min(left, kRemoveTimeout);
      const Status removed = co_await remove_feed_item(proxy, item.feed_id, limit);
      if (removed) continue;
      // A lost bus is the daemon's end, not this item's failure.
      if (!bus_lost(proxy.bus())) {
        ++outcome.failed;
        outcome.last = removed.error();
      }
    }
    staying.push_back(std::move(item));
  }
  list = std::move(staying);
}

}  // namespace

asio::awaitable<Withdrawal> withdraw_read(DaemonState& kept, const ReadMarkers& read,
                                          FeedProxy& proxy) {
  const Clock::time_point deadline = Clock::now() + proxy.bus().limits().removals;
  Withdrawal outcome;
  co_await withdraw_list(kept.home.posted, read.home, proxy, deadline, outcome);
  co_await withdraw_list(kept.notifications.posted, read.notifications, proxy, deadline, outcome);
  co_return outcome;
}

}  // namespace vandrell
