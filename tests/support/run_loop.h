// Runs coroutines on an io_context for tests of asynchronous code.
// Rethrows what a coroutine throws.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "base/runtime.h"

namespace vandrell::testing {

// Runs `work` and then everything else on `loop` until it has no work left.
template <class T>
T run_loop(asio::io_context& loop, asio::awaitable<T> work) {
  return run_to_completion(loop, std::move(work)).value();
}

// Starts `work` on `loop`; its result lands in `out` when it is done.
// `out` must outlive the run of the loop.
template <class T>
void start_in_background(asio::io_context& loop, asio::awaitable<T> work, std::optional<T>& out) {
  asio::co_spawn(
      loop,
      [&out, w = std::move(work)]() mutable -> asio::awaitable<void> {
        out.emplace(co_await std::move(w));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
}

// Runs `work` on `loop` until it is done and yields its result. Throws
// when it has not finished within `limit`, or can no longer finish.
template <class T>
T run_until_done(asio::io_context& loop, asio::awaitable<T> work,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::optional<T> result;
  start_in_background(loop, std::move(work), result);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!result) {
    if (loop.stopped()) loop.restart();
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("zu lange gewartet");
    if (loop.run_one_for(std::chrono::milliseconds(100)) == 0 && loop.stopped() && !result) {
      throw std::runtime_error("die Aufgabe kann nicht mehr fertig werden");
    }
  }
  return std::move(*result);
}

}  // namespace vandrell::testing
