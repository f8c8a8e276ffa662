// The items this daemon posted, kept so that they can be taken off the
// feed once they are read elsewhere: gepostet.json in config_dir, as
// {"home": [[feed id, "status id"], …], "notifications": [[feed id,
// "notification id"], …]}, newest first, at most kMostKeptItems per list.
// Read leniently (anything odd is left out), written like account.json
// and under its lock. Loop thread; plain file work.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/account_lock.h"
#include "base/error.h"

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

}  // namespace vandrell
