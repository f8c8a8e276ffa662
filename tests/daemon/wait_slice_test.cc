// The slice of a wait and the heartbeat's window, without the loop.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon/wait_slice.h"
#include "support/run_loop.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;

TEST(HeartbeatWindow, OnlySlicesEndingAfterTwoThirdsOfTheIntervalHaveOne) {
  const struct {
    int interval, elapsed, length;
    std::optional<HeartbeatWindow> window;
  } cases[] = {
      // T = ceil(2 * 120 / 3) = 80
      {120, 0, 60, std::nullopt},
      {120, 60, 60, HeartbeatWindow{20, 60}},
      {120, 20, 60, std::nullopt},  // ends at T exactly
      {120, 21, 60, HeartbeatWindow{59, 60}},
      {120, 80, 40, HeartbeatWindow{0, 40}},
      {120, 100, 20, HeartbeatWindow{0, 20}},
      // T = ceil(260 / 3) = 87: slices of 60, 60 and 10
      {130, 0, 60, std::nullopt},
      {130, 60, 60, HeartbeatWindow{27, 60}},
      {130, 120, 10, HeartbeatWindow{0, 10}},
      // T = ceil(242 / 3) = 81, rounded up
      {121, 60, 60, HeartbeatWindow{21, 60}},
      // T = 400
      {600, 300, 60, std::nullopt},
      {600, 360, 60, HeartbeatWindow{40, 60}},
      {600, 540, 60, HeartbeatWindow{0, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.elapsed));
    EXPECT_EQ(heartbeat_window(std::chrono::seconds(c.interval), std::chrono::seconds(c.elapsed),
                               std::chrono::seconds(c.length)),
              c.window);
  }
}

// The real slice on the loop's timer: a wake-up ends it at once and says
// which it was; one given before the slice ends the slice before it waits;
// the first reason counts.
TEST(WaitSlice, AWakeUpEndsItAndSaysWhich) {
  asio::io_context loop;
  EarlyWake wake;
  asio::steady_timer soon{loop, 20ms};
  soon.async_wait([&wake](const asio::error_code&) {
    wake.fire(SliceEnd::heartbeat);
    wake.fire(SliceEnd::refresh);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::run_until_done(loop, wait_slice(60s, wake), 5s), SliceEnd::heartbeat);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  wake.reset();
  wake.fire(SliceEnd::refresh);
  EXPECT_EQ(testing::run_until_done(loop, wait_slice(60s, wake), 5s), SliceEnd::refresh);

  wake.reset();
  EXPECT_EQ(testing::run_until_done(loop, wait_slice(0s, wake), 5s), SliceEnd::timer);
}

}  // namespace
}  // namespace vandrell
