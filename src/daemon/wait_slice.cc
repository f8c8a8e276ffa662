/*
 * Puts a coroutine to sleep on an asio timer that fire() can cut short, and works out when in a
 * slice the heartbeat may do so. wait_until() lends its timer's address to waiting_, fire()
 * cancels through it, and wait_slice() reads the reason back. The reason stays set afterwards, so
 * without a reset() the next slice ends at once.
 */
#include "daemon/wait_slice.h"

#include <algorithm>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vandrell {
namespace {

// Names the timer a waiter sleeps on for as long as it sleeps.
class Waiting {
 public:
  Waiting(asio::steady_timer*& slot, asio::steady_timer& timer) : slot_(slot) { slot_ = &timer; }
  ~Waiting() { slot_ = nullptr; }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  asio::steady_timer*& slot_;
};

}  // namespace

void EarlyWake::fire(SliceEnd why) {
  if (why_) return;
  why_ = why;
  if (waiting_ != nullptr) waiting_->cancel();
}

asio::awaitable<void> EarlyWake::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (why_) co_return;
  asio::steady_timer timer{co_await asio::this_coro::executor, deadline};
  // Declared after the timer, so waiting_ is nulled before the timer dies, even if the coroutine
  // is destroyed asleep.
  const Waiting waiting{waiting_, timer};
  asio::error_code ended;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ended));
}

asio::awaitable<void> EarlyWake::wait() {
  co_await wait_until(std::chrono::steady_clock::time_point::max());
}

asio::awaitable<SliceEnd> wait_slice(std::chrono::seconds length, EarlyWake& wake) {
  co_await wake.wait_until(std::chrono::steady_clock::now() + length);
  co_return wake.fired().value_or(SliceEnd::timer);
}

std::chrono::seconds heartbeat_shared_from(std::chrono::seconds interval) {
  // Adding 2 rounds up: 100 s gives 202 / 3 = 67.
  return std::chrono::seconds((2 * interval.count() + 2) / 3);
}

std::optional<HeartbeatWindow> heartbeat_window(std::chrono::seconds interval,
                                                std::chrono::seconds elapsed,
                                                std::chrono::seconds length) {
  const std::int64_t shared_from = heartbeat_shared_from(interval).count();
  if (elapsed.count() + length.count() <= shared_from) return {};
  // Interval 90 (T = 60), elapsed 30, length 60 gives 30 to 60; elapsed 70 gives 0 to 60.
  const std::int64_t earliest = std::max<std::int64_t>(0, shared_from - elapsed.count());
  return HeartbeatWindow{static_cast<std::uint16_t>(earliest),
                         static_cast<std::uint16_t>(length.count())};
}

}  // namespace vandrell
