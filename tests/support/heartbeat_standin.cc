/*
 * Plays the heartbeat service on a non-blocking Unix socket, acting only when a test calls it.
 * serve() accepts what is waiting, peeks at the current client's bytes, cuts them into fixed-size
 * requests and records them, then answers the last one if it asks for a wait. wake_again()
 * continues from there in eager mode, and the two share the count of wake-ups sent. One client is
 * held at a time.
 */
#include "support/heartbeat_standin.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/error.h"

namespace vandrell::testing {
namespace {

constexpr std::size_t kRequestSize = 68;

// Takes the fields from offsets 0, 4, 6 and 8 in the machine's byte order; the rest of the request
// is not looked at. memcpy is used because the bytes need not be aligned for these types.
HeartbeatStandin::Request parse(const unsigned char* bytes) {
  HeartbeatStandin::Request request{};
  std::memcpy(&request.command, bytes, 4);
  std::memcpy(&request.mintime, bytes + 4, 2);
  std::memcpy(&request.maxtime, bytes + 6, 2);
  std::memcpy(&request.pid, bytes + 8, 4);
  return request;
}

// When the mode wakes for `request`, in seconds after it.
std::uint32_t wake_time(HeartbeatStandin::Mode mode, const HeartbeatStandin::Request& request) {
  using Mode = HeartbeatStandin::Mode;
  switch (mode) {
    case Mode::latest:
      return request.maxtime;
    case Mode::at_once:
    case Mode::eager:
      return 0;
    case Mode::early:
      // The guard stops the unsigned result from wrapping: mintime 30 gives 28, mintime 1 gives 0.
      return request.mintime >= 2 ? request.mintime - 2 : 0;
    case Mode::slack:
      return request.mintime >= 1 ? request.mintime - 1 : 0;
    default:
      return request.mintime;
  }
}

// A wake-up: the seconds waited, 4 bytes as on the phone.
void send_wake(int client, std::uint32_t waited) {
  // With MSG_NOSIGNAL a client that has hung up makes send fail, and so throw, instead of killing
  // the test binary with SIGPIPE.
  if (::send(client, &waited, sizeof waited, MSG_NOSIGNAL) != sizeof waited) {
    throw std::runtime_error("send");
  }
}

}  // namespace

HeartbeatStandin::HeartbeatStandin(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), mode_(mode) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path_.native();
  // A name that fills sun_path is refused too, so the zeroed address always keeps a zero byte
  // after the path.
  if (name.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
  std::memcpy(address.sun_path, name.data(), name.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0) {
    // errno is read before close can change it. The destructor does not run when a constructor
    // throws, so the socket is closed here.
    const Error why = os_error("heartbeat stand-in at " + name, errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error(why.message());
  }
}

HeartbeatStandin::~HeartbeatStandin() {
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
  // The error_code overload keeps a failed removal, such as of a path already gone, from throwing
  // out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void HeartbeatStandin::accept_all() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // An empty queue ends the loop, since the listener does not block.
    if (client < 0) return;
    // The newest connection replaces the one before, whose unread requests are dropped; both count
    // in connections_.
    if (client_ >= 0) ::close(client_);
    client_ = client;
    ++connections_;
  }
}

std::optional<HeartbeatStandin::Action> HeartbeatStandin::serve() {
  accept_all();
  if (client_ < 0) return {};
  std::array<unsigned char, kRequestSize * 16> bytes{};
  // Only peeks, so that reset mode can still close with the data unread. Bytes beyond 16 requests
  // wait for the next call.
  const ssize_t got = ::recv(client_, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return {};
  const std::size_t size = static_cast<std::size_t>(got);
  std::optional<Request> last;
  // With 140 bytes, the requests at 0 and 68 are taken and the last 4 bytes count as stray.
  for (std::size_t at = 0; at + kRequestSize <= size; at += kRequestSize) {
    last = parse(bytes.data() + at);
    requests_.push_back(*last);
  }
  stray_bytes_ += size % kRequestSize;
  const bool waits = last && last->maxtime > 0;
  if (mode_ == Mode::reset && waits) {
    // Closed with the request unread: the kernel tells the client
    // ECONNRESET.
    ::close(std::exchange(client_, -1));
    return Action{std::chrono::seconds(last->mintime), false};
  }
  // Removes exactly the bytes peeked at, so no request is recorded twice and later arrivals stay
  // queued.
  if (::recv(client_, bytes.data(), size, MSG_DONTWAIT) != got) throw std::runtime_error("recv");
  // A last request with maxtime 0 gets no answer, even if an earlier one in the same batch asked
  // for a wait.
  if (!waits) return {};
  const std::uint32_t waited = wake_time(mode_, *last);
  switch (mode_) {
    case Mode::earliest:
    case Mode::latest:
    case Mode::at_once:
    case Mode::early:
    case Mode::slack:
    case Mode::eager:
      // Starts the count afresh for each request; with eager_wakes at 10, wake_again() can then
      // add nine.
      wakes_sent_ = 0;
      send_wake(client_, waited);
      ++wakes_sent_;
      return Action{std::chrono::seconds(waited), true};
    case Mode::never:
      return {};
    case Mode::garbage:
      if (::send(client_, "abc", 3, MSG_NOSIGNAL) != 3) throw std::runtime_error("send");
      return Action{std::chrono::seconds(last->mintime), false};
    case Mode::hang_up:
    case Mode::reset:
      ::close(std::exchange(client_, -1));
      return Action{std::chrono::seconds(last->mintime), false};
  }
  return {};
}

bool HeartbeatStandin::wake_again() {
  if (mode_ != Mode::eager || client_ < 0 || wakes_sent_ >= eager_wakes) return false;
  send_wake(client_, 0);
  ++wakes_sent_;
  return true;
}

bool HeartbeatStandin::all_read() const {
  int unread = 0;
  // SIOCOUTQ gives the bytes sent that the peer has not yet read. Without a client there is
  // nothing to wait for.
  return client_ < 0 || (::ioctl(client_, SIOCOUTQ, &unread) == 0 && unread == 0);
}

std::vector<std::pair<int, int>> HeartbeatStandin::windows() const {
  std::vector<std::pair<int, int>> windows;
  for (const Request& request : requests_) windows.emplace_back(request.mintime, request.maxtime);
  return windows;
}

}  // namespace vandrell::testing
