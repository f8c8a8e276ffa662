#include "lib/iphb/iphb.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/file.h"
#include "lib/readiness.h"

namespace vandrell {
namespace {

// A service sends one wake-up per request; more than this many bytes at
// once is not a service speaking this protocol.
constexpr std::size_t kMostPending = 64;
// The wake-up is a count of 4 bytes, or of 8 where time_t is 64-bit.
constexpr std::size_t kWakeUpUnit = 4;

// Where the service simply is not (yet) there: the timer serves instead.
bool service_absent(int code) {
  return code == ENOENT || code == ECONNREFUSED || code == EACCES || code == EAGAIN;
}

// The request's bytes: {int32 cmd; union {struct {uint16 mintime; uint16
// maxtime; int32 pid} wait; char pad[64]} u}, host byte order, natural
// alignment (the union starts at offset 4, the pid at 8).
std::array<unsigned char, kIphbRequestSize> wait_request(std::uint16_t mintime,
                                                         std::uint16_t maxtime) {
  std::array<unsigned char, kIphbRequestSize> bytes{};
  const std::int32_t command = 0;
  const std::int32_t pid = static_cast<std::int32_t>(::getpid());
  std::memcpy(bytes.data(), &command, sizeof command);
  std::memcpy(bytes.data() + 4, &mintime, sizeof mintime);
  std::memcpy(bytes.data() + 6, &maxtime, sizeof maxtime);
  std::memcpy(bytes.data() + 8, &pid, sizeof pid);
  return bytes;
}

}  // namespace

Result<std::optional<IphbConnection>> IphbConnection::connect(asio::any_io_executor executor,
                                                              const std::filesystem::path& path,
                                                              uid_t owner) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<IphbConnection>{};
    return os_error(errno);
  }
  if (!S_ISSOCK(status.st_mode)) return std::optional<IphbConnection>{};
  if (status.st_uid != owner) return Error{"gehoert uid " + std::to_string(status.st_uid)};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.empty() || name.size() >= sizeof address.sun_path) return Error{"Pfad zu lang"};
  std::memcpy(address.sun_path, name.data(), name.size());
  FileDescriptor fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (fd.get() < 0) return os_error(errno);
  // A local connect completes at once or fails at once; non-blocking, a
  // full listen queue fails with EAGAIN instead of waiting.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    if (service_absent(code)) return std::optional<IphbConnection>{};
    return os_error(code);
  }
  asio::posix::stream_descriptor socket{executor, fd.get()};
  fd.release();
  return std::optional<IphbConnection>{IphbConnection{std::move(socket)}};
}

Result<std::size_t> IphbConnection::take_pending() {
  std::array<unsigned char, kMostPending + 1> buffer{};
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got == 0) return Error{"Verbindung beendet"};
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return os_error(errno);
    }
    total += static_cast<std::size_t>(got);
    if (total > kMostPending) return Error{"unerwartete Antwort"};
  }
  if (total % kWakeUpUnit != 0) return Error{"unerwartete Antwort"};
  return total;
}

Status IphbConnection::drain() {
  Result<std::size_t> read = take_pending();
  if (!read) return read.error();
  return Ok{};
}

Status IphbConnection::send_wait(std::uint16_t mintime, std::uint16_t maxtime) {
  const auto request = wait_request(mintime, maxtime);
  for (;;) {
    const ssize_t sent = ::send(socket_.native_handle(), request.data(), request.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return os_error(errno);
    // A request cut short would leave the service reading the next one
    // out of step; the socket's buffer is empty unless the service hangs.
    if (static_cast<std::size_t>(sent) != request.size())
      return Error{"Anfrage nicht ganz gesendet"};
    return Ok{};
  }
}

// Asio's wait sees only changes that come while it is queued (see
// lib/readiness.h): a wake-up already there is found by the probe.
asio::awaitable<bool> IphbConnection::readable() {
  if (ready_now(socket_.native_handle(), false)) co_return true;
  asio::error_code ended;
  co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ended));
  co_return !ended;
}

}  // namespace vandrell
