// From the loop thread to a thread outside it: Handoff carries one value
// (or what was thrown instead) to the thread that waits for it, and
// wait_for_loop runs a coroutine on the loop and waits for its result.
// The settings page's server threads use them for whatever the loop alone
// touches. Never call wait_for_loop on the loop's own thread: it would
// wait for itself.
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
#include <asio/io_context.hpp>

namespace vandrell {

// One value handed from the loop thread to another. Not std::future:
// armel's libstdc++ lacks the futex waits its headers expect for ARMv7, so
// the static phone build could not link one.
template <class T>
class Handoff {
 public:
  void set(T value) {
    finish([&] { value_ = std::move(value); });
  }
  void fail(std::exception_ptr thrown) {
    finish([&] { thrown_ = std::move(thrown); });
  }
  // The value once it is there, or nothing when `deadline` passes first.
  std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return done_; })) return std::nullopt;
    if (thrown_) std::rethrow_exception(thrown_);
    return value_;
  }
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

// Runs `work` on `loop`'s thread and waits for it here; what it throws is
// thrown here.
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

}  // namespace vandrell
