// Runs one coroutine to completion on an io_context, for tests of
// asynchronous code. Rethrows what the coroutine throws.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace vandrell::testing {

template <class T>
T run_loop(asio::io_context& loop, asio::awaitable<T> work) {
  std::optional<T> value;
  std::exception_ptr failure;
  asio::co_spawn(
      loop,
      [&value, work = std::move(work)]() mutable -> asio::awaitable<void> {
        value.emplace(co_await std::move(work));
      },
      [&failure](std::exception_ptr e) { failure = e; });
  loop.restart();
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

}  // namespace vandrell::testing
