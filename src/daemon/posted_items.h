// The items this daemon posted, kept so that they can be taken off the
// feed once they are read elsewhere: gepostet.json in config_dir, as
// {"home": [[feed id, "status id"], …], "notifications": [[feed id,
// "notification id"], …]}, newest first, at most kMostKeptItems per list.
// Read leniently (anything odd is left out), written like account.json
// and under its lock.
// Their withdrawal shares one time budget per pass (BusLimits::removals).
// Loop thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/account_lock.h"
#include "base/error.h"
#include "feed/feed.h"
#include "mastodon/read_markers.h"

namespace vandrell {

inline constexpr std::size_t kMostKeptItems = 200;

struct PostedItem {
  std::int64_t feed_id = 0;  // what addItem returned
  std::string entry_id;      // the status's or the notification's id

  bool operator==(const PostedItem&) const = default;
};

struct PostedItems {
  std::vector<PostedItem> home;           // newest first
  std::vector<PostedItem> notifications;  // newest first
};

// Puts `item` in front of `list` and drops what lies beyond the bound.
void remember(std::vector<PostedItem>& list, PostedItem item);

// gepostet.json; a missing or bad file, and every odd element, reads as nothing.
PostedItems load_posted();

// Writes gepostet.json under the account lock, waiting for it on the
// loop up to `wait` (daemon/account_lock_wait.h).
asio::awaitable<Status> save_posted(PostedItems items, std::chrono::milliseconds wait = kLockWait);

// What a withdrawal could not do: the removals that failed or timed out
// (not those left for lack of time), and the last one's error.
struct Withdrawal {
  std::size_t failed = 0;
  std::optional<Error> last;
};

// Takes the kept items at or below the read markers off the feed and out
// of `kept`, home first, each call limited to what is left of the bus's
// removals budget. What fails, or finds no time left, stays for the next
// pass; after the loss of the bus nothing more is tried or counted.
asio::awaitable<Withdrawal> withdraw_read(PostedItems& kept, const ReadMarkers& read,
                                          FeedProxy& proxy);

}  // namespace vandrell
