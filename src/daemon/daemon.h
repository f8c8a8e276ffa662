// The poll daemon: one instance per session bus, then forever: read the
// account file, fetch what is new, post it to the event feed, save the
// markers, wait the interval in slices of at most a minute. It ends only
// when its executable has been replaced. Runs on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/runtime.h"
#include "daemon/account.h"
#include "daemon/item_fields.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::chrono::seconds kIdlePause{60};
inline constexpr std::chrono::seconds kLongestSleep{60};
inline constexpr std::uint32_t kDownloadsPerPass = 20;

// The two effects of the loop that tests replace: sleeping, and the test
// for a replaced executable.
struct DaemonHooks {
  std::function<asio::awaitable<void>(std::chrono::seconds)> sleep;
  std::function<bool()> exe_replaced;
};

// Real sleeping on the loop's timer, and the /proc/self/exe test against
// the identity recorded now.
DaemonHooks real_hooks();

// The two read markers that a successful fetch cycle yields.
struct Markers {
  std::string last_home;
  std::string last_notification;
};

// The situation the loop last logged: "", "aus", "leer" or "an". Returns
// the log line for a change, if any, and moves `state` on.
std::optional<std::string> poll_state_change(std::string& state, bool enabled, bool configured);

// One fetch cycle: home timeline, then notifications, each posted oldest
// first; then the cache is pruned. Fails when a request fails.
asio::awaitable<Result<Markers>> poll_cycle(const AccountFile& account, const HttpsClient& client,
                                            FeedProxy& proxy, asio::thread_pool& workers);

// The endless loop, after start. Returns the exit status (0 when the
// executable was replaced).
asio::awaitable<int> poll_loop(BusConnection bus, HttpsClient client, asio::thread_pool& workers,
                               DaemonHooks hooks);

// The daemon from start: bus, name claim, start line, client, loop. The
// loop ends with exit status 1 as soon as the bus drops the connection.
asio::awaitable<int> run_daemon_with(Runtime& runtime, DaemonHooks hooks, ClientLimits limits = {},
                                     BusLimits bus_limits = {});

}  // namespace vandrell
