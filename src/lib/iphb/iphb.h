// The phone's IP heartbeat service (dsme's iphbd), spoken as libiphb
// speaks it. Programs that wake up for the network ask the service to wake
// them within a window; it wakes everyone whose window is open at the same
// moment, so that one power-up of the radio serves them all.
//
// A Unix stream socket. A request is 68 bytes: an int32 command (0: wait)
// and a 64-byte union whose wait member is {uint16 mintime; uint16
// maxtime; int32 pid}, in the host's byte order, sent without blocking. A
// new request replaces the previous one; mintime 0 and maxtime 0 says "I
// am awake, wake me for nothing". The wake-up makes the socket readable
// with the seconds waited (4 bytes on the phone, 8 where time_t is 64-bit):
// readability is the wake-up, the count is never used.
//
// One connection, owned here. Loop thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "base/error.h"

namespace vandrell {

// Where the phone's service listens.
inline constexpr const char* kIphbSocketPath = "/dev/shm/iphb";

// The size of one request on the wire.
inline constexpr std::size_t kIphbRequestSize = 68;

class IphbConnection {
 public:
  // Connects to the service at `path` without blocking, but only when
  // lstat shows a socket there owned by `owner`: where any user may create
  // files (a desktop's /dev/shm) a socket of another owner is not the
  // service, and its wake-ups would start passes at its will. Nothing when
  // the service is not there: nothing or no socket at the path (a link is
  // not followed), nobody listening (ECONNREFUSED), not ours to use
  // (EACCES), or its queue full (EAGAIN). Fails with "gehoert uid {n}"
  // for a socket of another owner, and with the system's text for any
  // other failure.
  static Result<std::optional<IphbConnection>> connect(asio::any_io_executor executor,
                                                       const std::filesystem::path& path,
                                                       uid_t owner);

  IphbConnection(IphbConnection&&) = default;
  IphbConnection& operator=(IphbConnection&&) = default;

  // Reads what the service sent since the last look, yielding its size:
  // wake-ups, 0 when nothing came. Fails with "Verbindung beendet" when
  // the service has closed the connection, with the system's text when
  // reading fails, and with "unerwartete Antwort" when what came is not
  // whole wake-ups.
  Result<std::size_t> take_pending();

  // Discards wake-ups of requests that are no longer wanted; fails as
  // take_pending() does.
  Status drain();

  // Asks to be woken between `mintime` and `maxtime` seconds from now,
  // replacing the previous request; 0 and 0 withdraws it. Fails with the
  // system's text (a service that has gone: "Broken pipe").
  Status send_wait(std::uint16_t mintime, std::uint16_t maxtime);

  // Completes once the socket is readable (at once when it is): a
  // wake-up, or the end or failure of the connection, which
  // take_pending() tells apart. False when the wait was cancelled.
  asio::awaitable<bool> readable();

 private:
  explicit IphbConnection(asio::posix::stream_descriptor socket) : socket_(std::move(socket)) {}

  asio::posix::stream_descriptor socket_;
};

}  // namespace vandrell
