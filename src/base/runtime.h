// Running work on the one-thread runtime: one io_context runs every task,
// timer and socket on the main thread, a small pool takes blocking file work.
//
// The g++ 12 coroutine rule: g++ 12 destroys some temporaries of a
// co_await expression twice (a braced aggregate, an argument built in the
// call, a co_await inside a conditional expression). Every awaited call
// therefore takes named values only, and each result is awaited into a
// named variable. Sites that depend on it say: "Named values only: the
// g++ 12 coroutine rule in base/runtime.h."
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace vandrell {

// Runs `work` on the worker pool and resumes the caller on its own
// executor with the result. `work` must not touch loop-thread state.
template <class F>
auto run_blocking(asio::thread_pool& workers, F work) -> asio::awaitable<decltype(work())> {
  using R = decltype(work());
  co_return co_await asio::co_spawn(
      workers, [w = std::move(work)]() mutable -> asio::awaitable<R> { co_return w(); },
      asio::use_awaitable);
}

// Runs `work` and then everything else on `loop` until it has no work
// left, and yields the result of `work`; nothing when the loop ran out of
// work while `work` still waited. An exception that `work` throws is
// rethrown here, never dropped.
template <class T>
std::optional<T> run_to_completion(asio::io_context& loop, asio::awaitable<T> work) {
  std::optional<T> value;
  std::exception_ptr failure;
  asio::co_spawn(
      loop,
      [&value, w = std::move(work)]() mutable -> asio::awaitable<void> {
        value.emplace(co_await std::move(w));
      },
      [&failure](std::exception_ptr e) { failure = e; });
  loop.restart();
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return value;
}

}  // namespace vandrell
