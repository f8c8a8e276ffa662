#include "daemon/daemon.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/clock.h"
#include "daemon/exe_identity.h"
#include "daemon/exit_status.h"
#include "daemon/instance.h"
#include "daemon/log.h"
#include "daemon/modes.h"

namespace vandrell {

DaemonHooks real_hooks() {
  return DaemonHooks{
      .sleep = [](std::chrono::seconds duration) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::use_awaitable);
      },
      .exe_replaced = [started = exe_identity()] { return exe_replaced(started); },
      .in_cycle = {},
  };
}

asio::awaitable<int> run_daemon_with(Instance& owner, DaemonHooks hooks, ClientLimits limits) {
  auto bus = co_await connect_session_bus(owner.loop);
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
  write_log("gestartet " + local_date_time() + " als uid " + uid_text());
  auto client = make_client(owner.curl, owner.loop, limits);
  if (!client) {
    write_log("kein HTTPS-Klient: " + client.error().message());
    co_return kExitFailure;
  }
  owner.daemon.emplace(std::move(bus).value(), std::move(client).value(), owner.workers,
                       std::move(hooks));
  const int status = co_await owner.daemon->poll_loop();
  // The bus connection and the client keep the loop busy until they go.
  owner.daemon.reset();
  co_return status;
}

asio::awaitable<int> run_daemon(Instance& owner) {
  // The executable's identity is taken first, before anything can replace it.
  DaemonHooks hooks = real_hooks();
  co_return co_await run_daemon_with(owner, std::move(hooks));
}

}  // namespace vandrell
