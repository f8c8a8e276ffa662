/*
 * Lets an outside service end a slice early, over one connection kept from slice to slice. ask
 * clears the last slice's results and sends the request, watch reads the answers while the slice
 * runs, and after_slice settles what is left. watch uses the connection unchecked, so it may run
 * only after ask has yielded true. It leaves a failure in broken_, and after_slice then drops the
 * connection.
 */
#include "daemon/heartbeat.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vandrell {
namespace {

asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Waits until the wait is cancelled; the caller has made sure that it
// is not yet.
asio::awaitable<void> until_cancelled() {
  asio::steady_timer never{co_await asio::this_coro::executor,
                           std::chrono::steady_clock::time_point::max()};
  asio::error_code ended;
  // Cancellation arrives as an error code here, so the wait returns normally instead of throwing.
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ended));
}

}  // namespace

Status Heartbeat::give_up(Error error) {
  connection_.reset();
  given_up_ = true;
  return error;
}

Result<bool> Heartbeat::ask(const asio::any_io_executor& executor, HeartbeatWindow window) {
  if (given_up_) return false;
  if (!connection_) {
    Result<std::optional<IphbConnection>> connected =
        IphbConnection::connect(executor, path_, owner_);
    if (!connected) return give_up(connected.error()).error();
    // given_up_ stays false, so the next ask tries to connect again.
    if (!*connected) return false;
    connection_ = std::move(**connected);
  }
  broken_.reset();
  if (Status drained = connection_->drain(); !drained) return give_up(drained.error()).error();
  asked_at_ = now_();
  mintime_ = std::chrono::seconds(window.mintime);
  early_ = 0;
  if (Status sent = connection_->send_wait(window.mintime, window.maxtime); !sent) {
    return give_up(sent.error()).error();
  }
  return true;
}

asio::awaitable<void> Heartbeat::watch(EarlyWake& wake) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  for (;;) {
    const bool stopped = co_await cancelled();
    if (stopped) co_return;
    const bool readable = co_await connection_->readable();
    const bool stopped_meanwhile = co_await cancelled();
    if (stopped_meanwhile) co_return;
    // broken_ stays empty here, so after_slice still tries to drain and withdraw.
    if (!readable) break;
    Result<std::size_t> came = connection_->take_pending();
    if (!came) {
      broken_ = came.error();
      break;
    }
    if (*came == 0) continue;
    if (in_window()) {
      wake.fire(SliceEnd::heartbeat);
      break;
    }
    // Counts reads, not wake-ups: several taken at once add one.
    if (++early_ >= kMostEarlyWakeUps) {
      broken_ = Error{"zu frueh"};
      break;
    }
  }
  co_await until_cancelled();
}

bool Heartbeat::in_window() const {
  constexpr std::chrono::seconds kSlack{1};
  // With a mintime of 40 s, a wake-up after 39 s counts and one after 38 s is early.
  return now_() - asked_at_ + kSlack >= mintime_;
}

Status Heartbeat::after_slice(SliceEnd end) {
  if (!connection_) return Ok{};
  if (broken_) return give_up(*broken_);
  // The wake-up has used up the request, so nothing is left to withdraw.
  if (end == SliceEnd::heartbeat) return Ok{};
  if (Status drained = connection_->drain(); !drained) return give_up(drained.error());
  if (Status sent = connection_->send_wait(0, 0); !sent) return give_up(sent.error());
  return Ok{};
}

}  // namespace vandrell
