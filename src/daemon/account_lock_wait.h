// The daemon's wait for the account lock (account/account_lock.h): an
// attempt, then one every kLockRetry on the loop's timer until the wait
// is over, so that the loop serves the bus and the transfers meanwhile.
// Loop thread.
#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "account/account_lock.h"
#include "base/error.h"

namespace vandrell {

// The lock, or kLockBusy once `wait` has passed without it, or the error
// of opening the lock file.
asio::awaitable<Result<AccountLock>> lock_account_on_loop(
    std::chrono::milliseconds wait = kLockWait);

}  // namespace vandrell
