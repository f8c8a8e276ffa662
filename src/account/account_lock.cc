/*
 * Takes the account lock by polling: lock_account repeats the single non-blocking attempt of
 * try_lock_account until one succeeds, one fails with a real error or the time runs out.
 */
#include "account/account_lock.h"

#include <thread>

#include "base/paths.h"

namespace vandrell {

Result<std::optional<AccountLock>> try_lock_account() {
  Result<LockFile> lock = try_lock_file(config_dir(), "account.json.lock");
  if (!lock) return lock.error();
  if (!lock->held) return std::optional<AccountLock>{};
  return std::optional<AccountLock>{AccountLock{std::move(lock->fd)}};
}

Result<AccountLock> lock_account(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Result<std::optional<AccountLock>> attempt = try_lock_account();
    if (!attempt) return attempt.error();
    if (*attempt) return std::move(**attempt);
    // Checked after the attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return Error{kLockBusy};
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace vandrell
