// The TCP connections this process holds, read from /proc: what tells a
// test that a client has closed (or kept) a connection.
#pragma once

#include <cstddef>

namespace vandrell::testing {

// How many TCP sockets of this process are connected to 127.0.0.1:`port`
// (in any state but closed, listening or TIME_WAIT).
std::size_t connections_to(int port);

}  // namespace vandrell::testing
