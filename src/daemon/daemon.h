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
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "account/account.h"
#include "base/error.h"
#include "daemon/log_fold.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::chrono::seconds kIdlePause{60};
inline constexpr std::chrono::seconds kLongestSleep{60};

// The effects of the loop that tests replace: sleeping, the test for a
// replaced executable, and a call inside every fetch cycle (after the
// posts, before the save; empty in the daemon) through which a test makes
// a cycle throw as a failed allocation would.
struct DaemonHooks {
  std::function<asio::awaitable<void>(std::chrono::seconds)> sleep;
  std::function<bool()> exe_replaced;
  std::function<void()> in_cycle;
};

// Real sleeping on the loop's timer, and the /proc/self/exe test against
// the identity recorded now.
DaemonHooks real_hooks();

// The situation the loop last logged: "", "aus", "leer" or "an". Returns
// the log line for a change, if any, and moves `state` on.
std::optional<std::string> poll_state_change(std::string& state, bool enabled, bool configured);

// The daemon after start: it holds the bus connection, the client, the
// hooks, the situation it last logged and the failure lines it last wrote.
class Daemon {
 public:
  Daemon(BusConnection bus, HttpsClient client, asio::thread_pool& workers, DaemonHooks hooks)
      : bus_(std::move(bus)),
        client_(std::move(client)),
        workers_(workers),
        hooks_(std::move(hooks)) {}

  // The endless loop. Returns the exit status (0 when the executable was
  // replaced).
  asio::awaitable<int> poll_loop();

 private:
  // Each yields the pass's failure lines, for report_pass.
  asio::awaitable<std::vector<std::string>> guarded_cycle(const AccountFile& account);
  asio::awaitable<std::vector<std::string>> fetch_and_post(const AccountFile& account);
  void report_pass(std::vector<std::string> failures);
  void keep_cache_bounded();

  BusConnection bus_;
  HttpsClient client_;
  asio::thread_pool& workers_;
  DaemonHooks hooks_;
  std::string poll_state_;
  FailureFold failure_fold_;
  bool link_reported_ = false;
};

struct Instance;

// The daemon from start: bus, name claim, start line, client, loop. The
// loop ends with exit status 1 as soon as the bus drops the connection.
asio::awaitable<int> run_daemon_with(Instance& owner, DaemonHooks hooks, ClientLimits limits = {},
                                     BusLimits bus_limits = {});

// The program without arguments: the poll daemon with the real hooks.
asio::awaitable<int> run_daemon(Instance& owner);

}  // namespace vandrell
