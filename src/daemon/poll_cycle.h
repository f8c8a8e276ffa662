// One fetch cycle of the poll daemon: home timeline, then notifications,
// each posted oldest first, then the withdrawal of what was read
// elsewhere. The caller logs the failures, saves the markers and prunes
// the cache, whatever the outcome. Runs on the loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What a fetch cycle yields: the markers to save, and the failed requests
// in the order they failed (a later page of a list ends only its paging).
// A failed home request ends the cycle with no markers: nothing moved.
// A failed notifications request leaves their marker as it was, while the
// home marker moves past what was posted.
struct CycleOutcome {
  std::optional<Markers> markers;
  std::vector<Error> failures;
};

asio::awaitable<CycleOutcome> poll_cycle(const AccountFile& account, const HttpsClient& client,
                                         FeedProxy& proxy, asio::thread_pool& workers);

}  // namespace vandrell
