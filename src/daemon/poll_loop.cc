#include <algorithm>
#include <exception>
#include <string>

#include "app/exit_status.h"
#include "base/clock.h"
#include "bilder/cache.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/poll_cycle.h"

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

// What an escaped exception says of itself.
std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

}  // namespace

asio::awaitable<std::vector<std::string>> Daemon::fetch_and_post(const AccountFile& account) {
  std::vector<std::string> failures;
  auto proxy = co_await open_event_feed(bus_);
  if (!proxy) {
    failures.push_back("Ereignisansicht: " + error_chain(proxy.error()));
    co_return failures;
  }
  const CycleOutcome outcome = co_await poll_cycle(account, client_, *proxy, workers_);
  // Without the bus the cycle's items never reached the feed: nothing of
  // it is saved, and the daemon is about to end.
  if (bus_lost(bus_)) co_return failures;
  for (const Error& failure : outcome.failures) {
    failures.push_back("mastodon: " + error_chain(failure));
  }
  if (!outcome.markers) co_return failures;
  if (hooks_.in_cycle) hooks_.in_cycle();
  const Markers& markers = *outcome.markers;
  if (const auto saved = save_markers(markers.last_home, markers.last_notification); !saved) {
    write_log("Marken nicht gesichert: " + saved.error().message());
  }
  co_return failures;
}

// A cycle that throws (a failed allocation, say) costs that cycle only:
// nothing of it is saved and the loop goes on.
asio::awaitable<std::vector<std::string>> Daemon::guarded_cycle(const AccountFile& account) {
  try {
    co_return co_await fetch_and_post(account);
  } catch (...) {
    // The loss of the bus cancels the pass: that is the daemon's end, not
    // a failed pass.
    if (bus_lost(bus_)) throw;
    std::vector<std::string> failure;
    failure.push_back("Durchgang abgebrochen: " + exception_text(std::current_exception()));
    co_return failure;
  }
}

// The pass's failure lines, unless they repeat the pass before.
void Daemon::report_pass(std::vector<std::string> failures) {
  for (const std::string& line :
       failure_fold_.after_pass(std::move(failures), local_clock_time())) {
    write_log(line);
  }
}

// Runs after every cycle, whatever its outcome: a failing request must not
// let the cache grow pass after pass. A cache directory that is a symbolic
// link is left alone, which is said once per run.
void Daemon::keep_cache_bounded() {
  if (prune_cache() || link_reported_) return;
  write_log("Bildablage ist ein Verweis, nichts geloescht");
  link_reported_ = true;
}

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

asio::awaitable<int> Daemon::poll_loop() {
  for (;;) {
    if (hooks_.exe_replaced()) {
      if (const auto repeated = failure_fold_.owed()) write_log(*repeated);
      write_log("neue Fassung installiert, dieser Dienst endet");
      co_return kExitSuccess;
    }
    const AccountFile account = load_account();
    if (auto line = poll_state_change(poll_state_, account.enabled(), account.configured())) {
      write_log(*line);
    }
    if (poll_state_ != "an") {
      co_await hooks_.sleep(kIdlePause);
      continue;
    }
    std::vector<std::string> failures = co_await guarded_cycle(account);
    report_pass(std::move(failures));
    keep_cache_bounded();
    co_await wait_interval(std::chrono::seconds(account.interval()), hooks_);
  }
}

}  // namespace vandrell
