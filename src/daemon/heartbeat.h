// The daemon's use of the phone's heartbeat service during one run: it
// connects when a wait first needs the service, keeps the connection, and
// gives the service up for the rest of the run once the connection ends,
// fails or answers what is not a wake-up, or once it has woken the daemon
// too early ten times in one slice. A service that is not there costs
// nothing: the slice's timer serves, and the next wait tries again.
//
// The service is trusted with the moment of a wake-up only inside the
// window it was asked for: a wake-up before the window's mintime (measured
// from just before the request, with a second's slack for the service's
// own rounding) is ignored and the slice goes on. Loop thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/error.h"
#include "daemon/wait_slice.h"
#include "lib/iphb/iphb.h"

namespace vandrell {

// The most wake-ups before the window a slice takes before the service is
// given up with "zu frueh".
inline constexpr int kMostEarlyWakeUps = 10;

class Heartbeat {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The service at `path`, used only when the socket there belongs to
  // `owner`; `now` is the daemon's clock.
  Heartbeat(std::filesystem::path path, uid_t owner, Clock now)
      : path_(std::move(path)), owner_(owner), now_(std::move(now)) {}

  // Asks for a wake-up in `window` for the slice about to begin (after
  // discarding older wake-ups). Yields whether the service was asked; the
  // error when it has just been given up.
  Result<bool> ask(const asio::any_io_executor& executor, HeartbeatWindow window);

  // Runs beside an asked slice until cancelled: fires `wake` at the
  // service's wake-up within the window, and keeps a broken connection's
  // error (or "zu frueh") for after_slice. Reads nothing once cancelled,
  // so that after_slice sees all that came after the slice.
  asio::awaitable<void> watch(EarlyWake& wake);

  // After an asked slice that ended by `end`: unless the service ended
  // it, withdraws the request (discarding a wake-up that came too late),
  // so that no stale request wakes the other programs. Yields the error
  // when the service has just been given up.
  Status after_slice(SliceEnd end);

 private:
  Status give_up(Error error);

  // Whether a wake-up that comes now is inside the window asked for.
  bool in_window() const;

  std::filesystem::path path_;
  uid_t owner_;
  Clock now_;
  std::optional<IphbConnection> connection_;
  // The request of the slice: when it was sent, its mintime, and how
  // many wake-ups came before it.
  std::chrono::steady_clock::time_point asked_at_{};
  std::chrono::seconds mintime_{0};
  int early_ = 0;
  std::optional<Error> broken_;
  bool given_up_ = false;
};

}  // namespace vandrell
