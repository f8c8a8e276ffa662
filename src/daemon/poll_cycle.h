// One fetch cycle of the poll daemon: home timeline, then notifications,
// each posted oldest first, then the withdrawal of what was read
// elsewhere. It works on the login's state in memory (daemon/
// login_state.h): the markers move, the handled ids and the posted items
// grow as entries are dealt with, also when the cycle fails later. The
// caller logs the failures, saves the state and prunes the cache,
// whatever the outcome. Runs on the loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "account/account.h"
#include "base/error.h"
#include "daemon/login_state.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::uint32_t kDownloadsPerPass = 20;

// What a fetch cycle yields: whether the lists were had, so that the
// markers are to be saved, and the failed requests in the order they
// failed (a later page of a list ends only its paging). A failed home
// request ends the cycle with nothing had: nothing moved. A failed
// notifications request leaves their marker as it was, while the home
// marker moves past what was posted.
struct CycleOutcome {
  bool lists_had = false;
  std::vector<Error> failures;
};

asio::awaitable<CycleOutcome> poll_cycle(const AccountFile& account, LoginState& state,
                                         const HttpsClient& client, FeedProxy& proxy,
                                         asio::thread_pool& workers);

}  // namespace vandrell
