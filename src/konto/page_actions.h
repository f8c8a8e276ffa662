// What the settings page shows and what its forms do. PageActions runs on
// the HTTP server's threads, one request at a time; whatever needs the
// loop (the instance, the login in progress, the session bus) is sent to
// the loop thread and awaited there (wait_for_loop in base/runtime.h), so
// LoopSide is touched by the loop thread only. Every text shown has the known secrets
// hidden first.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/instance.h"
#include "base/json.h"
#include "base/runtime.h"
#include "feed/feed.h"
#include "konto/commands.h"
#include "konto/page_html.h"
#include "konto/page_http.h"

namespace vandrell {

// Whose token the file holds.
struct KnownAccount {
  std::string instance;
  std::string acct;
};

// The answer of verify_once, awaited by the page.
using VerifiedAccount = Handoff<std::optional<KnownAccount>>;

// Asks the instance once per run whose token the file holds (every
// question wakes the phone's radio) and hands the answer over; nothing
// when there is no login or the instance does not answer. On the loop.
asio::awaitable<void> verify_once(Instance& owner, std::shared_ptr<VerifiedAccount> out);

// What the loop thread alone touches.
struct LoopSide {
  Instance& owner;
  std::optional<LoginStart> login;
  std::optional<BusConnection> bus;
};

class PageActions {
 public:
  // `base` is "/SECRET/"; the account line waits for `verified` until
  // 5 s after the start, then no longer.
  PageActions(LoopSide& side, std::string base, std::string form_token,
              std::shared_ptr<VerifiedAccount> verified);

  // The page as it is now.
  std::string page();

  // One of kActions with its form's fields; the messages are shown by the
  // next page.
  PostAnswer post(std::string_view action, const FormFields& fields);

  // Whether "Fertig" was pressed; any thread may ask.
  bool done() const { return done_; }

 private:
  std::string login_line(const Json& account);
  std::vector<std::string> log_lines() const;
  void save_settings(const FormFields& fields);
  void begin(std::string given);
  void enter_code(const std::string& entered);
  void log_out();

  LoopSide& side_;
  std::string base_;
  std::string form_token_;
  std::shared_ptr<VerifiedAccount> verified_;
  std::chrono::steady_clock::time_point verify_deadline_;
  std::optional<KnownAccount> known_;
  bool known_checked_ = false;
  std::optional<PendingLoginView> login_;
  std::vector<std::string> messages_;
  std::atomic<bool> done_{false};
};

}  // namespace vandrell
