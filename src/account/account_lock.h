// The lock of the account file. The settings program and the daemon both
// read account.json, change it and write it back; without a lock either
// could undo the other's change. Each holds an advisory lock (flock) on
// config_dir()/account.json.lock around its whole read, change and write,
// and only then: reading alone takes no lock. The lock file is created with
// mode 0600, never through a link, and never removed (removing it would let
// two writers lock two different files). The daemon writes gepostet.json
// under the same lock. An attempt never blocks; waiting is the caller's:
// every 50 ms, for at most 5 s. Blocking file work; any thread.
#pragma once

#include <chrono>
#include <optional>

#include "base/error.h"
#include "base/file.h"

namespace vandrell {

inline constexpr std::chrono::milliseconds kLockRetry{50};
inline constexpr std::chrono::milliseconds kLockWait{5000};
// The error when the lock stayed with another writer for the whole wait.
inline constexpr const char* kLockBusy = "Kontodatei gesperrt (5 s gewartet)";

// Holds the lock until destroyed. Move-only.
class AccountLock {
 public:
  explicit AccountLock(FileDescriptor fd) : fd_(std::move(fd)) {}

 private:
  FileDescriptor fd_;
};

// One attempt: the lock, nothing when another writer holds it, or the
// error of creating the configuration directory or opening the lock file.
Result<std::optional<AccountLock>> try_lock_account();

// Attempts every kLockRetry until `wait` has passed, sleeping in between
// (blocking the calling thread); fails with kLockBusy after that.
Result<AccountLock> lock_account(std::chrono::milliseconds wait = kLockWait);

}  // namespace vandrell
