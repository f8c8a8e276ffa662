/*
 * Keeps pooled sockets as pairs of number and inode and polls them without waiting. Closed sockets
 * drop out at the next look, not when they close.
 */
#include "mastodon/idle_connections.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace vandrell {
namespace {

std::optional<ino_t> socket_inode(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return status.st_ino;
}

// Any revents counts, so a hangup or error, which poll reports unasked, does too.
bool readable(int fd) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, 0) > 0 && probe.revents != 0;
}

}  // namespace

void IdleConnections::returned(int socket) {
  const std::optional<ino_t> inode = socket_inode(socket);
  if (!inode) return;
  std::erase_if(sockets_, [socket](const Socket& known) { return known.fd == socket; });
  sockets_.push_back(Socket{socket, *inode});
}

bool IdleConnections::any_unasked_bytes() {
  // Must precede the poll, or a reused number would answer for another socket.
  std::erase_if(sockets_,
                [](const Socket& known) { return socket_inode(known.fd) != known.inode; });
  return std::any_of(sockets_.begin(), sockets_.end(),
                     [](const Socket& known) { return readable(known.fd); });
}

}  // namespace vandrell
