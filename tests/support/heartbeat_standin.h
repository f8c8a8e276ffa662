// A stand-in for the phone's heartbeat service (dsme's iphbd) on a socket
// path, for tests: it listens there, and each serve() takes the
// connections and requests that came, records every request, and answers
// the last wait request as its mode says. It never runs by itself, so a
// test decides when the service acts, and the moment it would act is
// given back in the seconds of the slice: the test's clock moves there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vandrell::testing {

class HeartbeatStandin {
 public:
  enum class Mode {
    earliest,  // wakes at mintime
    latest,    // wakes at maxtime
    never,     // never wakes
    garbage,   // at mintime: 3 bytes, not a wake-up
    hang_up,   // at mintime: closes the connection
    reset,     // at mintime: closes with the request unread (the client reads ECONNRESET)
    at_once,   // wakes as soon as asked, whatever the mintime
    early,     // wakes 2 s before mintime (beyond the client's slack)
    slack,     // wakes 1 s before mintime (within the client's slack)
    eager,     // wakes as soon as asked, and again (wake_again) while it may
  };

  struct Request {
    std::int32_t command;
    std::uint16_t mintime;
    std::uint16_t maxtime;
    std::int32_t pid;
    friend bool operator==(const Request&, const Request&) = default;
  };

  // What serve() did: when (seconds into the slice) the service acted on
  // the last wait request, and whether that was a wake-up (whether the
  // client takes it or not).
  struct Action {
    std::chrono::seconds at;
    bool wakes;
  };

  HeartbeatStandin(std::filesystem::path path, Mode mode);
  ~HeartbeatStandin();
  HeartbeatStandin(const HeartbeatStandin&) = delete;
  HeartbeatStandin& operator=(const HeartbeatStandin&) = delete;

  // Takes what came and answers the last wait request (one with a
  // maxtime) as the mode says; nothing when there is none.
  std::optional<Action> serve();

  // In eager mode: one more wake-up for the request served last, up to
  // `eager_wakes` in all; false when none is sent.
  bool wake_again();
  // Whether the client has read everything sent to it.
  bool all_read() const;
  // How many wake-ups eager mode sends for one request.
  int eager_wakes = kEagerWakes;
  static constexpr int kEagerWakes = 10;

  const std::vector<Request>& requests() const { return requests_; }
  // The windows of the requests, {mintime, maxtime} each.
  std::vector<std::pair<int, int>> windows() const;
  int connections() const { return connections_; }
  // Bytes that were not whole requests of 68 bytes.
  std::size_t stray_bytes() const { return stray_bytes_; }

 private:
  void accept_all();
  // Reads the client's requests; `peek` leaves them unread.
  void read_requests(bool peek);

  std::filesystem::path path_;
  Mode mode_;
  int listener_ = -1;
  int client_ = -1;
  int connections_ = 0;
  std::vector<Request> requests_;
  std::size_t stray_bytes_ = 0;
  int wakes_sent_ = 0;
};

}  // namespace vandrell::testing
