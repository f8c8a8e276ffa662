// The poll daemon: one instance per session bus, then forever: read the
// account file, fetch what is new, post it to the event feed, save the
// markers and the state file, wait the interval in slices of at most a
// minute. The Refresh button starts a pass at once, and in the last third
// of the interval the phone's heartbeat may start it early, together with
// other programs. It ends only when its executable has been replaced or
// removed. Runs on the loop thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "account/account.h"
#include "base/error.h"
#include "daemon/heartbeat.h"
#include "daemon/log_fold.h"
#include "daemon/login_state.h"
#include "daemon/polling_switch.h"
#include "daemon/wait_slice.h"
#include "feed/feed.h"
#include "lib/iphb/iphb.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::chrono::seconds kIdlePause{60};
inline constexpr std::chrono::seconds kLongestSleep{60};

// A Refresh starts a pass only this long after the previous one began.
inline constexpr std::chrono::seconds kRefreshSpacing{30};

// The effects of the loop that tests replace: one slice of a wait (ended
// by its timer or by the early wake-up it is given; see wait_slice), the
// monotonic clock, the tests for a replaced or removed executable, a call inside every
// fetch cycle (after the posts, before the save; empty in the daemon)
// through which a test makes a cycle throw as a failed allocation would,
// and where the heartbeat service listens and whose socket it is.
struct DaemonHooks {
  std::function<asio::awaitable<SliceEnd>(std::chrono::seconds, EarlyWake&)> wait_slice;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool()> exe_replaced;
  // Whether the executable, once replaced, is gone rather than another
  // file: the package was removed. Empty: never.
  std::function<bool()> exe_removed = {};
  std::function<void()> in_cycle;
  // Called in the marker save under the account lock, between the read and
  // the write; empty in the daemon. Tests pause the writer there.
  std::function<void()> in_save = {};
  // The longest wait for the account lock.
  std::chrono::milliseconds lock_wait = kLockWait;
  std::filesystem::path heartbeat_socket = kIphbSocketPath;
  // Whose socket the heartbeat service's is: root's on the phone, where
  // dsme runs as root; tests running as a user give their own uid.
  uid_t heartbeat_owner = 0;
};

// Real slices on the loop's timer, the steady clock, the /proc/self/exe
// test against the identity recorded now, and the phone's heartbeat.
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
        hooks_(std::move(hooks)),
        heartbeat_(hooks_.heartbeat_socket, hooks_.heartbeat_owner, hooks_.now) {}

  // Subscribes to the Refresh button; without it (logged once) the daemon
  // goes on on its own times.
  asio::awaitable<void> listen_for_refresh();

  // The endless loop. Returns the exit status (0 when the executable was
  // replaced or removed).
  asio::awaitable<int> poll_loop();

 private:
  asio::awaitable<void> pass(const AccountFile& account);
  // Each yields the pass's failure lines, for report_pass.
  asio::awaitable<std::vector<std::string>> guarded_cycle(const AccountFile& account,
                                                          LoginState& state);
  asio::awaitable<std::vector<std::string>> fetch_and_post(const AccountFile& account,
                                                           LoginState& state);
  void report_pass(std::vector<std::string> failures);
  LoginState& login_state(const AccountFile& account);
  asio::awaitable<void> save_pass(LoginState& state);
  void keep_cache_bounded();
  void on_refresh();
  asio::awaitable<void> wait_interval(std::chrono::seconds interval);
  asio::awaitable<SliceEnd> slice(std::chrono::seconds length,
                                  std::optional<HeartbeatWindow> window);
  asio::awaitable<SliceEnd> slice_with_heartbeat(std::chrono::seconds length);
  asio::awaitable<void> hold_until(std::chrono::steady_clock::time_point earliest);
  void end_of_pass();

  BusConnection bus_;
  HttpsClient client_;
  asio::thread_pool& workers_;
  DaemonHooks hooks_;
  std::string poll_state_;
  // The state of the login the last pass ran for (daemon/login_state.h).
  std::optional<LoginState> login_;
  bool state_file_reported_ = false;
  FailureFold failure_fold_;
  bool link_reported_ = false;
  EarlyWake wake_;
  Heartbeat heartbeat_;
  std::optional<RefreshWatch> refresh_;
  PollingSwitch polling_switch_;
  bool pass_running_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_pass_began_;
};

struct Instance;

// The daemon from start: bus, name claim, start line, client, loop. The
// loop ends with exit status 1 as soon as the bus drops the connection.
asio::awaitable<int> run_daemon_with(Instance& owner, DaemonHooks hooks, ClientLimits limits = {},
                                     BusLimits bus_limits = {});

// The program without arguments: the poll daemon with the real hooks.
asio::awaitable<int> run_daemon(Instance& owner);

}  // namespace vandrell
