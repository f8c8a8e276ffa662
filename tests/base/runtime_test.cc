#include "base/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/error.h"
#include "support/run_loop.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;

// Longer than any test may take: a side still waiting this long was not
// cancelled, and run_until_done gives up first.
constexpr std::chrono::hours kForever{1};

asio::awaitable<int> value_after(std::chrono::steady_clock::duration wait, int value) {
  asio::steady_timer timer{co_await asio::this_coro::executor, wait};
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<void> end_after(std::chrono::steady_clock::duration wait) {
  co_await value_after(wait, 0);
}

asio::awaitable<int> throw_now() {
  throw std::runtime_error("kaputt");
  co_return 0;
}

asio::awaitable<void> throw_void_now() {
  throw std::runtime_error("kaputt");
  co_return;
}

std::string what_of(const std::exception_ptr& thrown) {
  return thrown ? exception_text(thrown) : "";
}

bool aborted(const std::exception_ptr& thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  }
  return false;
}

TEST(FirstToEnd, TheFirstToEndCancelsTheOther) {
  asio::io_context loop;
  const auto started = std::chrono::steady_clock::now();

  auto work = value_after(0ms, 7);
  auto watch = end_after(kForever);
  const FirstEnd<int> work_won =
      testing::run_until_done(loop, first_to_end(std::move(work), std::move(watch)));
  EXPECT_TRUE(work_won.work_first);
  EXPECT_EQ(work_won.value, 7);
  EXPECT_FALSE(work_won.failure);

  // The work is cut short at its wait, as its cancellation makes it end.
  auto long_work = value_after(kForever, 7);
  auto short_watch = end_after(0ms);
  const FirstEnd<int> watch_won =
      testing::run_until_done(loop, first_to_end(std::move(long_work), std::move(short_watch)));
  EXPECT_FALSE(watch_won.work_first);
  EXPECT_TRUE(aborted(watch_won.failure)) << what_of(watch_won.failure);

  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(FirstToEnd, AThrowEndsTheRaceToo) {
  asio::io_context loop;

  // The work's exception is kept for the caller; the watch is cancelled.
  auto failing_work = throw_now();
  auto watch = end_after(kForever);
  const FirstEnd<int> work_threw =
      testing::run_until_done(loop, first_to_end(std::move(failing_work), std::move(watch)));
  EXPECT_TRUE(work_threw.work_first);
  EXPECT_EQ(what_of(work_threw.failure), "kaputt");

  // The watch's exception only ends the race.
  auto work = value_after(kForever, 7);
  auto failing_watch = throw_void_now();
  const FirstEnd<int> watch_threw =
      testing::run_until_done(loop, first_to_end(std::move(work), std::move(failing_watch)));
  EXPECT_FALSE(watch_threw.work_first);
  EXPECT_TRUE(aborted(watch_threw.failure)) << what_of(watch_threw.failure);
}

asio::awaitable<std::thread::id> loop_thread_id() {
  co_return std::this_thread::get_id();
}

TEST(WaitForLoop, RunsOnTheLoopThreadAndPassesWhatItThrows) {
  asio::io_context loop;
  auto guard = asio::make_work_guard(loop);
  std::thread runner{[&loop] { loop.run(); }};

  EXPECT_EQ(wait_for_loop(loop, loop_thread_id()), runner.get_id());
  EXPECT_EQ(wait_for_loop(loop, value_after(10ms, 7)), 7);
  EXPECT_THROW(wait_for_loop(loop, throw_now()), std::runtime_error);

  guard.reset();
  runner.join();
}

TEST(Handoff, AWaitEndsAtItsDeadlineOrWithTheValue) {
  Handoff<int> handoff;
  EXPECT_EQ(handoff.wait_until(std::chrono::steady_clock::now() + 10ms), std::nullopt);
  handoff.set(7);
  EXPECT_EQ(handoff.wait_until(std::chrono::steady_clock::now()), 7);
  EXPECT_EQ(handoff.wait(), 7);
}

}  // namespace
}  // namespace vandrell
