#include "daemon/posted_items.h"

#include <algorithm>
#include <chrono>

#include "account/account.h"
#include "base/file.h"
#include "base/json.h"
#include "daemon/account_lock_wait.h"

namespace vandrell {
namespace {

constexpr const char* kPostedFile = "gepostet.json";
// The list is short; a file far beyond that is not ours to read.
constexpr std::size_t kPostedFileLimit = 1024 * 1024;

std::vector<PostedItem> read_list(const Json& object, std::string_view key) {
  std::vector<PostedItem> list;
  const Json* member = find_member(object, key);
  if (member == nullptr || !member->is_array()) return list;
  for (const Json& pair : *member) {
    if (list.size() == kMostKeptItems) break;
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_string())
      continue;
    list.push_back(PostedItem{saturated_int64(pair[0]), pair[1].get<std::string>()});
  }
  return list;
}

Json list_json(const std::vector<PostedItem>& list) {
  Json array = Json::array();
  for (const PostedItem& item : list) {
    array.push_back(Json::array({item.feed_id, item.entry_id}));
  }
  return array;
}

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

asio::awaitable<Withdrawal> withdraw_read(PostedItems& kept, const ReadMarkers& read,
                                          FeedProxy& proxy) {
  const Clock::time_point deadline = Clock::now() + proxy.bus().limits().removals;
  Withdrawal outcome;
  co_await withdraw_list(kept.home, read.home, proxy, deadline, outcome);
  co_await withdraw_list(kept.notifications, read.notifications, proxy, deadline, outcome);
  co_return outcome;
}

void remember(std::vector<PostedItem>& list, PostedItem item) {
  list.insert(list.begin(), std::move(item));
  if (list.size() > kMostKeptItems) list.resize(kMostKeptItems);
}

PostedItems load_posted() {
  const auto text = read_whole_file(config_dir() / kPostedFile, kPostedFileLimit);
  if (!text) return {};
  const Result<Json> object = parse_json(*text);
  if (!object) return {};
  return PostedItems{read_list(*object, "home"), read_list(*object, "notifications")};
}

asio::awaitable<Status> save_posted(PostedItems items, std::chrono::milliseconds wait) {
  Result<AccountLock> lock = co_await lock_account_on_loop(wait);
  if (!lock) co_return lock.error();
  const Json object = {{"home", list_json(items.home)},
                       {"notifications", list_json(items.notifications)}};
  co_return replace_config_file(kPostedFile, std::string(kPostedFile) + ".new",
                                pretty_json(object) + "\n");
}

}  // namespace vandrell
