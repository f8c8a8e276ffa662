#include "daemon/account_lock_wait.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vandrell {

asio::awaitable<Result<AccountLock>> lock_account_on_loop(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    Result<std::optional<AccountLock>> attempt = try_lock_account();
    if (!attempt) co_return attempt.error();
    if (*attempt) co_return std::move(**attempt);
    if (std::chrono::steady_clock::now() >= deadline) co_return Error{kLockBusy};
    timer.expires_after(kLockRetry);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace vandrell
