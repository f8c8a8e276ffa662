// The run-long runtime: one io_context that runs every task, timer and
// socket on the main thread, and a small pool for blocking file work.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vandrell {

struct Runtime {
  asio::io_context loop{1};
  asio::thread_pool workers{2};
};

// Builds a runtime, runs `mode` on its loop to completion and returns the
// mode's exit status (1 when the runtime cannot be built). An exception
// that the mode lets escape is rethrown.
int run_on_new_runtime(const std::function<asio::awaitable<int>(Runtime&)>& mode);

// Runs `work` on the worker pool and resumes the caller on its own
// executor with the result. `work` must not touch loop-thread state.
template <class F>
auto run_blocking(asio::thread_pool& workers, F work) -> asio::awaitable<decltype(work())> {
  using R = decltype(work());
  co_return co_await asio::co_spawn(
      workers, [w = std::move(work)]() mutable -> asio::awaitable<R> { co_return w(); },
      asio::use_awaitable);
}

}  // namespace vandrell
