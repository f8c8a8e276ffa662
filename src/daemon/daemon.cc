#include "daemon/daemon.h"

#include <exception>

#include "app/exit_status.h"
#include "app/instance.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "daemon/exe_identity.h"
#include "daemon/log.h"

namespace vandrell {

DaemonHooks real_hooks() {
  const std::optional<ExeIdentity> started = exe_identity();
  return DaemonHooks{
      .wait_slice = wait_slice,
      .now = [] { return std::chrono::steady_clock::now(); },
      .exe_replaced = [started] { return exe_replaced(started); },
      .exe_removed = [started] { return exe_removed(started); },
      .in_cycle = {},
      .heartbeat_socket = kIphbSocketPath,
      .heartbeat_owner = 0,
  };
}

namespace {

// Runs `loop` until it ends by itself or the bus drops the connection.
// Without the connection nothing reaches the feed and our name is free for
// a second daemon: this one ends at once, wherever the loop is, so that
// the session starts a fresh one. The loop is cancelled and unwinds at its
// next wait; what it had not yet saved stays unsaved.
asio::awaitable<int> unless_bus_lost(BusConnection bus, asio::awaitable<int> loop) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  auto lost = wait_bus_lost(bus);
  // Whichever ends first cancels the other, also when the loop throws.
  const FirstEnd<int> ended = co_await first_to_end(std::move(loop), std::move(lost));
  if (ended.work_first) {
    if (ended.failure) std::rethrow_exception(ended.failure);
    co_return ended.value;
  }
  write_log("Sitzungsbus verloren, dieser Dienst endet");
  co_return kExitFailure;
}

}  // namespace

asio::awaitable<int> run_daemon_with(Instance& owner, DaemonHooks hooks, ClientLimits limits,
                                     BusLimits bus_limits) {
  auto bus = co_await connect_session_bus(owner.loop, kSessionBusAddressFile, bus_limits);
  if (!bus) {
    write_log("kein Sitzungsbus: " + error_chain(bus.error()));
    co_return kExitFailure;
  }
  const auto claimed = co_await claim_bus_name(*bus);
  if (!claimed) {
    write_log("Bus-Name nicht zu bekommen: " + claimed.error().message());
    co_return kExitFailure;
  }
  if (*claimed != kNameClaimed) {
    write_log("laeuft bereits, dieser Start endet hier");
    co_return kExitSuccess;
  }
  // Only the daemon that holds the name rewrites the log, and before its
  // first line.
  const AccountFile account = load_account();
  remember_account_secrets(account);
  drop_log_lines_with(account_secrets(account));
  write_log("gestartet " + local_date_time() + " als uid " + uid_text());
  auto client = make_client(owner.curl, owner.loop, limits);
  if (!client) {
    write_log("kein HTTPS-Klient: " + client.error().message());
    co_return kExitFailure;
  }
  const BusConnection watched = *bus;
  // The bus connection and the client keep the loop busy until they go, so
  // the daemon lives in this frame and is gone when the mode returns.
  std::optional<Daemon> daemon;
  daemon.emplace(std::move(bus).value(), std::move(client).value(), owner.workers,
                 std::move(hooks));
  co_await daemon->listen_for_refresh();
  auto loop = daemon->poll_loop();
  co_return co_await unless_bus_lost(watched, std::move(loop));
}

asio::awaitable<int> run_daemon(Instance& owner) {
  // The executable's identity is taken first, before anything can replace it.
  DaemonHooks hooks = real_hooks();
  co_return co_await run_daemon_with(owner, std::move(hooks));
}

}  // namespace vandrell
