// The readiness rule for the C libraries' sockets on the Asio loop.
//
// Asio registers a descriptor with epoll edge-triggered, and its
// async_wait never looks at the present state: it completes only on a
// change that happens while the wait is queued. Bytes that arrived before
// the wait, or that the library left unread, wake nothing. So each glue
// must make sure that nothing is left behind when it queues a wait:
//
// - libcurl (lib/curl/multi) drains. curl_multi_socket_action reads until
//   the socket says EAGAIN; when it stops earlier (its per-call read limit,
//   or bytes already decrypted and buffered by TLS) it marks the transfer
//   to run again and asks for a 0 ms timeout, which the glue's timer turns
//   into the next call. curl_easy_pause(CURLPAUSE_CONT) also asks for one.
//   The curl glue therefore only waits; it never probes.
//
// - libdbus (lib/dbus/loop_glue) does not drain: dbus_watch_handle reads
//   at most a fixed amount per call and does not ask to be called again,
//   and a watch that is enabled again may find bytes that came while it
//   was disabled (a full incoming queue disables it). The D-Bus glue
//   therefore probes with poll() before each wait (ready_now) and posts
//   the handler at once when the socket is already ready.
//
// - The heartbeat (lib/iphb) probes too: a wake-up may have come before
//   its wait is queued.
//
// Loop thread only.
#pragma once

#include <poll.h>

namespace vandrell {

// Whether `fd` is readable (or, with `write`, writable) right now,
// without waiting.
inline bool ready_now(int fd, bool write) {
  pollfd probe{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  return ::poll(&probe, 1, 0) > 0 && probe.revents != 0;
}

}  // namespace vandrell
