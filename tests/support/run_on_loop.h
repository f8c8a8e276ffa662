// Runs one coroutine to completion on an io_context and hands back its
// result; an exception that escapes the coroutine is rethrown. For tests
// only: the loop runs until it has no more work.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace vandrell::testing {

template <class T>
T run_on_loop(asio::io_context& loop, asio::awaitable<T> work) {
  // The result is stored by a wrapper, so T needs no default constructor.
  std::optional<T> result;
  std::exception_ptr failure;
  auto store = [](asio::awaitable<T> w, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(w));
  };
  asio::co_spawn(loop, store(std::move(work), result), [&](std::exception_ptr e) { failure = e; });
  loop.restart();
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(result).value();
}

template <class T>
T run_on_loop(asio::awaitable<T> work) {
  asio::io_context loop;
  return run_on_loop(loop, std::move(work));
}

}  // namespace vandrell::testing
