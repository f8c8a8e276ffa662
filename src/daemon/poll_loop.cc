#include <algorithm>
#include <exception>
#include <string>

#include <asio/this_coro.hpp>

#include "app/exit_status.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "bilder/cache.h"
#include "daemon/daemon.h"
#include "daemon/log.h"
#include "daemon/poll_cycle.h"

namespace vandrell {

asio::awaitable<void> Daemon::listen_for_refresh() {
  refresh_.emplace(bus_, [this] { on_refresh(); });
  const Status subscribed = co_await subscribe_refresh(bus_);
  if (!subscribed) {
    refresh_.reset();
    write_log("Aktualisieren nicht abonniert: " + error_chain(subscribed.error()));
  }
}

// A Refresh asks for a pass now. It is one only when polling would run
// (the file read again when it changed), no pass runs, and the last pass
// began long enough ago; then it ends the wait or pause at once.
void Daemon::on_refresh() {
  if (pass_running_) return;
  if (last_pass_began_ && hooks_.now() - *last_pass_began_ < kRefreshSpacing) return;
  if (!polling_switch_.on()) return;
  wake_.fire(SliceEnd::refresh);
}

// One slice; in the last third of the interval, with the heartbeat
// service asked for a wake-up within `window`.
asio::awaitable<SliceEnd> Daemon::slice(std::chrono::seconds length,
                                        std::optional<HeartbeatWindow> window) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  bool asked = false;
  if (window) {
    const auto executor = co_await asio::this_coro::executor;
    Result<bool> ask = heartbeat_.ask(executor, *window);
    if (!ask) write_log("Herzschlag nicht nutzbar: " + ask.error().message());
    asked = ask && *ask;
  }
  if (!asked) {
    const SliceEnd end = co_await hooks_.wait_slice(length, wake_);
    co_return end;
  }
  const SliceEnd end = co_await slice_with_heartbeat(length);
  if (Status kept = heartbeat_.after_slice(end); !kept) {
    write_log("Herzschlag nicht nutzbar: " + kept.error().message());
  }
  co_return end;
}

// The slice and the heartbeat's watch side by side; the watch never ends
// by itself, so the slice decides, and a wake-up that came meanwhile
// counts.
asio::awaitable<SliceEnd> Daemon::slice_with_heartbeat(std::chrono::seconds length) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  auto slice = hooks_.wait_slice(length, wake_);
  auto watch = heartbeat_.watch(wake_);
  const FirstEnd<SliceEnd> ended = co_await first_to_end(std::move(slice), std::move(watch));
  if (ended.failure) std::rethrow_exception(ended.failure);
  co_return wake_.fired().value_or(ended.value);
}

// Waits `interval` from now in slices of at most a minute; after each
// slice the switch is read afresh and the executable tested, either
// ending the wait, and so does a slice that a wake-up ended.
asio::awaitable<void> Daemon::wait_interval(std::chrono::seconds interval) {
  const auto start = hooks_.now();
  for (;;) {
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(hooks_.now() - start);
    if (elapsed >= interval) break;
    const auto length = std::min(interval - elapsed, kLongestSleep);
    // Named values only: the g++ 12 coroutine rule in base/runtime.h.
    const auto window = heartbeat_window(interval, elapsed, length);
    const SliceEnd end = co_await slice(length, window);
    if (!load_account().enabled()) break;
    if (hooks_.exe_replaced()) break;
    if (end == SliceEnd::heartbeat) co_await hold_until(start + heartbeat_shared_from(interval));
    if (end != SliceEnd::timer) break;
  }
}

// A wake-up of the heartbeat service starts no pass before two thirds of
// the interval, whatever the service says: one inside its second of slack
// waits on the timer for the rest. A Refresh may still end that wait.
asio::awaitable<void> Daemon::hold_until(std::chrono::steady_clock::time_point earliest) {
  const auto now = hooks_.now();
  if (now >= earliest) co_return;
  wake_.reset();
  const auto rest = std::chrono::ceil<std::chrono::seconds>(earliest - now);
  [[maybe_unused]] const SliceEnd held = co_await hooks_.wait_slice(rest, wake_);
}

asio::awaitable<std::vector<std::string>> Daemon::fetch_and_post(const AccountFile& account,
                                                                 LoginState& state) {
  std::vector<std::string> failures;
  auto proxy = co_await open_event_feed(bus_);
  if (!proxy) {
    failures.push_back("Ereignisansicht: " + error_chain(proxy.error()));
    co_return failures;
  }
  const CycleOutcome outcome = co_await poll_cycle(account, state, client_, *proxy, workers_);
  // Without the bus the cycle's items never reached the feed: nothing of
  // it is saved, and the daemon is about to end.
  if (bus_lost(bus_)) co_return failures;
  for (const Error& failure : outcome.failures) {
    failures.push_back("mastodon: " + error_chain(failure));
  }
  // A failed cycle moved nothing; what an earlier pass could not save is
  // saved all the same.
  if (!outcome.lists_had && !unsaved(state)) co_return failures;
  if (outcome.lists_had && hooks_.in_cycle) hooks_.in_cycle();
  co_await save_pass(state);
  co_return failures;
}

// The lock is waited for on the loop's timer; a file that now holds another
// login keeps what it has. What is not saved stays in memory, so that the
// next pass posts none of it again and tries the save once more.
asio::awaitable<void> Daemon::save_pass(LoginState& state) {
  const Status saved = co_await save_login_state(state, hooks_.lock_wait, hooks_.in_save);
  if (!saved) write_log("Marken nicht gesichert: " + saved.error().message());
}

// The state of `account`'s login: the one in memory while the login is
// the same, else read from the files; a state file that could not be used
// is said once per run.
LoginState& Daemon::login_state(const AccountFile& account) {
  if (login_ && same_login(*login_, account)) return *login_;
  std::string unused_because;
  login_ = read_login_state(account, unused_because);
  if (!unused_because.empty() && !state_file_reported_) {
    write_log(std::string(kStateFile) + " nicht verwendet: " + unused_because);
    state_file_reported_ = true;
  }
  return *login_;
}

// A cycle that throws (a failed allocation, say) costs that cycle only:
// nothing of it is saved and the loop goes on; what it handled stays
// handled in memory.
asio::awaitable<std::vector<std::string>> Daemon::guarded_cycle(const AccountFile& account,
                                                                LoginState& state) {
  try {
    co_return co_await fetch_and_post(account, state);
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

// The pass is over: its connections are closed now rather than left idle
// until the next pass, when they could not be used any more (the interval
// is longer than any server keeps an idle connection) but would wake the
// radio with keep-alive probes in between. The TLS sessions stay, so the
// next pass can resume. Nothing of the pass is under way here.
void Daemon::end_of_pass() {
  client_.close_connections();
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
    // A wake-up that ended the last wait has done its work.
    wake_.reset();
    if (hooks_.exe_replaced()) {
      if (const auto repeated = failure_fold_.owed()) write_log(*repeated);
      const bool removed = hooks_.exe_removed && hooks_.exe_removed();
      write_log(removed ? "Programm entfernt, dieser Dienst endet"
                        : "neue Fassung installiert, dieser Dienst endet");
      co_return kExitSuccess;
    }
    const AccountFile account = load_account();
    remember_account_secrets(account);
    if (auto line = poll_state_change(poll_state_, account.enabled(), account.configured())) {
      write_log(*line);
    }
    if (poll_state_ != "an") {
      [[maybe_unused]] const SliceEnd paused = co_await hooks_.wait_slice(kIdlePause, wake_);
      continue;
    }
    co_await pass(account);
    co_await wait_interval(std::chrono::seconds(account.interval()));
  }
}

// A whole pass: the fetch cycle and the cache's bound. A Refresh while it
// runs is none.
asio::awaitable<void> Daemon::pass(const AccountFile& account) {
  last_pass_began_ = hooks_.now();
  pass_running_ = true;
  LoginState& state = login_state(account);
  std::vector<std::string> failures = co_await guarded_cycle(account, state);
  report_pass(std::move(failures));
  keep_cache_bounded();
  end_of_pass();
  pass_running_ = false;
}

}  // namespace vandrell
