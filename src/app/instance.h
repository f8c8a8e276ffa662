// What lives for the whole run, declared in construction order and so
// destroyed in reverse: libcurl's global state first (gone last, after
// every client), the loop, the worker pool, and in the poll daemon's mode
// the daemon with its bus connection and client.
#pragma once

#include <optional>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "daemon/daemon.h"
#include "lib/curl/global.h"

namespace vandrell {

struct Instance {
  CurlGlobal curl;
  asio::io_context loop{1};
  asio::thread_pool workers{2};
  std::optional<Daemon> daemon;
};

}  // namespace vandrell
