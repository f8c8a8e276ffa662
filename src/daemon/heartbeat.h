// The daemon's use of the phone's heartbeat service during one run: it
// connects when a wait first needs the service, keeps the connection, and
// gives the service up for the rest of the run once the connection ends,
// fails or answers what is not a wake-up. A service that is not there
// costs nothing: the slice's timer serves, and the next wait tries again.
// Loop thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/error.h"
#include "daemon/wait_slice.h"
#include "lib/iphb/iphb.h"

namespace vandrell {

class Heartbeat {
 public:
  explicit Heartbeat(std::filesystem::path path) : path_(std::move(path)) {}

  // Asks for a wake-up in `window` for the slice about to begin (after
  // discarding older wake-ups). Yields whether the service was asked; the
  // error when it has just been given up.
  Result<bool> ask(const asio::any_io_executor& executor, HeartbeatWindow window);

  // Runs beside an asked slice until cancelled: fires `wake` at the
  // service's wake-up, and keeps a broken connection's error for
  // after_slice. Reads nothing once cancelled, so that after_slice sees
  // all that came after the slice.
  asio::awaitable<void> watch(EarlyWake& wake);

  // After an asked slice that ended by `end`: unless the service ended
  // it, withdraws the request (discarding a wake-up that came too late),
  // so that no stale request wakes the other programs. Yields the error
  // when the service has just been given up.
  Status after_slice(SliceEnd end);

 private:
  Status give_up(Error error);

  std::filesystem::path path_;
  std::optional<IphbConnection> connection_;
  std::optional<Error> broken_;
  bool given_up_ = false;
};

}  // namespace vandrell
