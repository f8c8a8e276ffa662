#include <algorithm>

#include "daemon/daemon.h"
#include "daemon/exit_status.h"
#include "daemon/log.h"

namespace vandrell {
namespace {

// Sleeps `interval` in slices of at most a minute; after each slice the
// switch is read afresh and the executable tested, either ending the wait.
asio::awaitable<void> wait_interval(std::chrono::seconds interval, const DaemonHooks& hooks) {
  for (auto remaining = interval; remaining.count() > 0;) {
    const auto slice = std::min(remaining, kLongestSleep);
    co_await hooks.sleep(slice);
    remaining -= slice;
    if (!load_account().enabled()) break;
    if (hooks.exe_replaced()) break;
  }
}

asio::awaitable<void> fetch_and_post(const AccountFile& account, BusConnection& bus,
                                     const HttpsClient& client, asio::thread_pool& workers) {
  auto proxy = co_await open_event_feed(bus);
  if (!proxy) {
    write_log("Ereignisansicht: " + error_chain(proxy.error()));
    co_return;
  }
  const auto markers = co_await poll_cycle(account, client, *proxy, workers);
  // Without the bus the cycle's items never reached the feed: nothing of
  // it is saved, and the daemon is about to end.
  if (bus_lost(bus)) co_return;
  if (!markers) {
    write_log("mastodon: " + error_chain(markers.error()));
    co_return;
  }
  if (const auto saved = save_markers(markers->last_home, markers->last_notification); !saved) {
    write_log("Marken nicht gesichert: " + saved.error().message());
  }
}

}  // namespace

std::optional<std::string> poll_state_change(std::string& state, bool enabled, bool configured) {
  std::string next;
  std::optional<std::string> line;
  if (!enabled) {
    next = "aus";
    if (state != next) line = "abgeschaltet, es wird nichts geholt";
  } else if (!configured) {
    next = "leer";
    if (state != next) line = "kein Konto eingerichtet, warte";
  } else {
    next = "an";
    if (state == "aus") line = "wieder eingeschaltet";
  }
  state = next;
  return line;
}

asio::awaitable<int> poll_loop(BusConnection bus, HttpsClient client, asio::thread_pool& workers,
                               DaemonHooks hooks) {
  std::string poll_state;
  for (;;) {
    if (hooks.exe_replaced()) {
      write_log("neue Fassung installiert, dieser Dienst endet");
      co_return kExitSuccess;
    }
    const AccountFile account = load_account();
    if (auto line = poll_state_change(poll_state, account.enabled(), account.configured())) {
      write_log(*line);
    }
    if (poll_state != "an") {
      co_await hooks.sleep(kIdlePause);
      continue;
    }
    co_await fetch_and_post(account, bus, client, workers);
    co_await wait_interval(std::chrono::seconds(account.interval()), hooks);
  }
}

}  // namespace vandrell
