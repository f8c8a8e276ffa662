// What lives for the whole run of either program, declared in construction
// order and so destroyed in reverse: libcurl's global state first (gone
// last, after every client), the loop and the worker pool. A mode keeps
// what it builds on them (the poll daemon, a client) in its own frame, so
// it is gone before the loop.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "lib/curl/global.h"

namespace vandrell {

struct Instance {
  CurlGlobal curl;
  asio::io_context loop{1};
  asio::thread_pool workers{2};
};

// Builds the run-long owner, runs `mode` on its loop to completion and
// returns the mode's exit status; kExitFailure when the owner cannot be
// built or the mode can no longer finish. Both programs start their modes
// this way.
int run_on_new_instance(const std::function<asio::awaitable<int>(Instance&)>& mode);

}  // namespace vandrell
