// One fetch cycle of the poll daemon: home timeline, then notifications,
// each posted oldest first. The caller prunes the cache, whatever the
// outcome. Runs on the loop thread.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "account/account.h"
#include "base/error.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::uint32_t kDownloadsPerPass = 20;

// The two read markers that a successful fetch cycle yields.
struct Markers {
  std::string last_home;
  std::string last_notification;
};

// Fails when a request fails.
asio::awaitable<Result<Markers>> poll_cycle(const AccountFile& account, const HttpsClient& client,
                                            FeedProxy& proxy, asio::thread_pool& workers);

}  // namespace vandrell
