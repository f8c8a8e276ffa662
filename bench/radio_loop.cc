// Runs the daemon's poll loop against the bus and instance that
// radio_pass.py sets up: PASSES passes with PAUSE seconds between them.
// The pause stands in for the wait, so it may be shorter than the daemon's
// shortest interval; only this benchmark has such a way in. Prints
// "pass N start T" as a pass begins, "pass N end T" once it is over (its
// connections closed) and "done T" after the last pause, T being the
// wall-clock time in seconds, as tcpdump stamps its packets.
//
//   radio_loop BUS_ADDRESS PASSES PAUSE_SECONDS
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/instance.h"
#include "daemon/daemon.h"
#include "run_bench.h"

namespace {

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "pass N start T", "pass N end T".
void say(std::size_t pass, const char* event) {
  std::printf("pass %zu %s %.6f\n", pass, event, wall_clock());
  std::fflush(stdout);
}

asio::awaitable<int> run(vandrell::Instance& owner, std::string address, std::size_t passes,
                         std::chrono::seconds pause) {
  auto bus = co_await vandrell::connect_bus(owner.loop, address);
  auto client = vandrell::make_client(owner.curl, owner.loop);
  if (!bus || !client) co_return 1;
  std::size_t pass = 0;
  // A pass ends in a wait: its first slice is the pause, after which the
  // test for a replaced executable cuts the wait short; the loop then asks
  // again before the next pass, which begins unless it was the last.
  bool just_slept = false;
  vandrell::DaemonHooks hooks{
      .wait_slice = [&](std::chrono::seconds,
                        vandrell::EarlyWake&) -> asio::awaitable<vandrell::SliceEnd> {
        say(pass, "end");
        asio::steady_timer timer(owner.loop, pause);
        co_await timer.async_wait(asio::use_awaitable);
        just_slept = true;
        co_return vandrell::SliceEnd::timer;
      },
      .now = [] { return std::chrono::steady_clock::now(); },
      .exe_replaced =
          [&] {
            if (std::exchange(just_slept, false)) return true;
            if (pass >= passes) {
              std::printf("done %.6f\n", wall_clock());
              std::fflush(stdout);
              return true;
            }
            say(++pass, "start");
            return false;
          },
      .in_cycle = {},
  };
  // The bus connection and the client keep the loop busy until they go,
  // so the daemon lives in this frame.
  std::optional<vandrell::Daemon> daemon;
  daemon.emplace(std::move(bus).value(), std::move(client).value(), owner.workers, hooks);
  co_return co_await daemon->poll_loop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: radio_loop BUS_ADDRESS PASSES PAUSE_SECONDS\n");
    return 2;
  }
  return vandrell::bench::run_bench([&](vandrell::Instance& owner) {
    return run(owner, argv[1], std::stoul(argv[2]), std::chrono::seconds(std::stol(argv[3])));
  });
}
