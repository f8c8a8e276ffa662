// What the daemon keeps of one login between its passes: the two read
// markers and the state file's content (the handled ids and the posted
// items, account/state_file.h). It is made from account.json and
// gepostet.json when a pass finds a login it has no state for, lives in
// memory for the run while account.json holds the same instance and
// token, and is written back after each pass that changed it. So a pass
// whose save failed (a held lock, a full disk) posts nothing of it again,
// and the next pass tries the save once more. Loop thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "account/account.h"
#include "account/state_file.h"
#include "base/error.h"

namespace vandrell {

// The two read markers: what the next requests start from.
struct Markers {
  std::string last_home;
  std::string last_notification;

  bool operator==(const Markers&) const = default;
};

struct LoginState {
  std::string instance;
  std::string token;
  Markers markers;
  DaemonState kept;
  // What the files hold as far as this run knows: account.json's markers
  // and gepostet.json's content; nothing when unknown or different.
  std::optional<Markers> saved_markers;
  std::optional<DaemonState> saved_kept;
};

// Whether `state` was made for the login that `account` holds now.
bool same_login(const LoginState& state, const AccountFile& account);

// The state of `account`'s login as its files hold it; `unused_because`
// says why gepostet.json could not be used (empty when it could).
LoginState read_login_state(const AccountFile& account, std::string& unused_because);

// Whether something of `state` is not in the files yet.
bool unsaved(const LoginState& state);

// Saves `state` under the account lock, waiting for it on the loop up to
// `wait`: gepostet.json when its content changed, then the markers
// (save_markers), one directory sync for both where they lie together. A
// file that now holds another login gets nothing. `in_save` (tests) runs
// under the lock between the read and the writes. On success `state`
// knows itself saved; a failure is the first error met.
asio::awaitable<Status> save_login_state(LoginState& state, std::chrono::milliseconds wait,
                                         std::function<void()> in_save = {});

}  // namespace vandrell
