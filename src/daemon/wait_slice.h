// The daemon's waits are made of slices of at most a minute. A slice ends
// by its timer, or earlier by a wake-up: the Refresh button, or the phone's
// heartbeat service. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace vandrell {

// How a slice ended.
enum class SliceEnd { timer, refresh, heartbeat };

// An early end of the slice now waiting. The first reason given wins
// until reset(); one given while no slice waits ends the next at once.
class EarlyWake {
 public:
  EarlyWake() = default;
  EarlyWake(const EarlyWake&) = delete;
  EarlyWake& operator=(const EarlyWake&) = delete;

  void fire(SliceEnd why);
  std::optional<SliceEnd> fired() const { return why_; }
  void reset() { why_.reset(); }

  // Completes once fired, at once when it is, or at `deadline`.
  // Cancelling the wait completes it too: callers look at fired(). One
  // waiter at a time.
  asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline);
  asio::awaitable<void> wait();

 private:
  std::optional<SliceEnd> why_;
  asio::steady_timer* waiting_ = nullptr;
};

// One slice: `length` on the loop's timer, or less when `wake` fires.
asio::awaitable<SliceEnd> wait_slice(std::chrono::seconds length, EarlyWake& wake);

// T = ceil(2 * interval / 3): from this long after a pass ended, the
// heartbeat service may start the next one; never before, whatever it says.
std::chrono::seconds heartbeat_shared_from(std::chrono::seconds interval);

// The window, in seconds from the slice's start, in which the heartbeat
// service may end a slice. With T = ceil(2 * interval / 3): a slice that
// starts `elapsed` after the pass and ends after T may end at the
// service's wake-up from max(0, T - elapsed) to its own length; a slice
// that ends at T or before has none.
struct HeartbeatWindow {
  std::uint16_t mintime;
  std::uint16_t maxtime;
  friend bool operator==(const HeartbeatWindow&, const HeartbeatWindow&) = default;
};
std::optional<HeartbeatWindow> heartbeat_window(std::chrono::seconds interval,
                                                std::chrono::seconds elapsed,
                                                std::chrono::seconds length);

}  // namespace vandrell
