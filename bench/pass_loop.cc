// Runs the daemon's poll loop against the bus and instance that
// daemon_pass.py sets up, with the sleeping taken out, and prints the
// resident memory after chosen passes as "pass N rss KIB".
//
//   pass_loop BUS_ADDRESS PASSES CHECKPOINT...
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <utility>

#include "app/instance.h"
#include "daemon/daemon.h"
#include "run_bench.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

asio::awaitable<int> run(vandrell::Instance& owner, std::string address, std::size_t passes,
                         std::set<std::size_t> checkpoints) {
  auto bus = co_await vandrell::connect_bus(owner.loop, address);
  auto client = vandrell::make_client(owner.curl, owner.loop);
  if (!bus || !client) co_return 1;
  std::size_t pass = 0;
  // Each pass ends in a wait; its first slice counts the pass, and the
  // test for a replaced executable then cuts the wait short, so the next
  // pass follows at once. After the last pass that test ends the loop.
  bool just_slept = false;
  vandrell::DaemonHooks hooks{
      .wait_slice = [&](std::chrono::seconds,
                        vandrell::EarlyWake&) -> asio::awaitable<vandrell::SliceEnd> {
        ++pass;
        if (checkpoints.contains(pass)) {
          std::printf("pass %zu rss %ld\n", pass, resident_kib());
          std::fflush(stdout);
        }
        just_slept = true;
        co_return vandrell::SliceEnd::timer;
      },
      .now = [] { return std::chrono::steady_clock::now(); },
      .exe_replaced = [&] { return std::exchange(just_slept, false) || pass >= passes; },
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
  if (argc < 4) {
    std::fprintf(stderr, "usage: pass_loop BUS_ADDRESS PASSES CHECKPOINT...\n");
    return 2;
  }
  return vandrell::bench::run_bench([&](vandrell::Instance& owner) {
    std::set<std::size_t> checkpoints;
    for (int i = 3; i < argc; ++i) checkpoints.insert(std::stoul(argv[i]));
    return run(owner, argv[1], std::stoul(argv[2]), std::move(checkpoints));
  });
}
