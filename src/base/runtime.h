// Running work on the one-thread runtime: one io_context runs every task,
// timer and socket on the main thread, a small pool takes blocking file work.
// One helper per way work crosses: the loop awaits the pool (run_blocking),
// another thread waits for the loop (wait_for_loop), the loop runs two
// tasks until the first ends (first_to_end). Header-only: clang builds
// every base/*.cc for the fuzz targets and cannot compile coroutines
// against this libstdc++.
//
// The g++ 12 coroutine rule: g++ 12 destroys some temporaries of a
// co_await expression twice (a braced aggregate, an argument built in the
// call, a co_await inside a conditional expression). Every awaited call
// therefore takes named values only, and each result is awaited into a
// named variable. Sites that depend on it say: "Named values only: the
// g++ 12 coroutine rule in base/runtime.h."
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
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

// One value handed from the loop thread to another thread that waits for
// it. Not std::future: armel's libstdc++ lacks the futex waits its headers
// expect for ARMv7, so the static phone build could not link one. Safe
// from any thread; set or fail once.
template <class T>
class Handoff {
 public:
  void set(T value) {
    finish([&] { value_ = std::move(value); });
  }
  void fail(std::exception_ptr thrown) {
    finish([&] { thrown_ = std::move(thrown); });
  }
  // The value once it is there, or nothing when `deadline` passes first;
  // what was failed with is thrown.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return done_; })) return std::nullopt;
    if (thrown_) std::rethrow_exception(thrown_);
    return value_;
  }
  // The value, waited for as long as it takes; what was failed with is
  // thrown.
  T wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(*value_);
  }

 private:
  template <class F>
  void finish(F store) {
    {
      const std::lock_guard lock(mutex_);
      store();
      done_ = true;
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr thrown_;
};

// Runs `work` on `loop`, which another thread runs, and waits for its
// result on the calling thread; what `work` throws is thrown here. Never
// from the loop's own thread: it would wait for itself.
template <class T>
T wait_for_loop(asio::io_context& loop, asio::awaitable<T> work) {
  auto handoff = std::make_shared<Handoff<T>>();
  auto wrapped = [w = std::move(work), handoff]() mutable -> asio::awaitable<void> {
    try {
      T value = co_await std::move(w);
      handoff->set(std::move(value));
    } catch (...) {
      handoff->fail(std::current_exception());
    }
  };
  asio::co_spawn(loop, std::move(wrapped), asio::detached);
  return handoff->wait();
}

// How first_to_end ended: whether `work` ended first, and how `work`
// ended: its value, or what it threw. A `work` cut short by the watch ends
// as its cancellation makes it end.
template <class T>
struct FirstEnd {
  bool work_first = false;
  std::exception_ptr failure;
  T value{};
};

// Runs `work` and `watch` side by side on the caller's executor until the
// first of them ends, also by an exception; the other is then cancelled
// and awaited to its end. What `watch` throws is dropped: it only ends the
// race.
template <class T>
asio::awaitable<FirstEnd<T>> first_to_end(asio::awaitable<T> work, asio::awaitable<void> watch) {
  auto executor = co_await asio::this_coro::executor;
  auto working = asio::co_spawn(executor, std::move(work), asio::experimental::deferred);
  auto watching = asio::co_spawn(executor, std::move(watch), asio::experimental::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(working), std::move(watching));
  auto ended = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto& [order, failure, value, watch_failure] = ended;
  FirstEnd<T> first{order[0] == 0, failure, std::move(value)};
  co_return first;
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
