/*
 * Builds a Runtime, runs `mode` on its loop in the calling thread, and returns its status or
 * rethrows what it threw.
 */
#include "base/runtime.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace vandrell {

int run_on_new_runtime(const std::function<asio::awaitable<int>(Runtime&)>& mode) {
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  std::optional<int> status;
  std::exception_ptr failure;
  asio::co_spawn(runtime->loop, mode(*runtime), [&](std::exception_ptr e, int s) {
    failure = e;
    status = s;
  });
  runtime->loop.run();
  if (failure) std::rethrow_exception(failure);
  // Empty when the loop ended before `mode` did, which counts as 1.
  return status.value_or(1);
}

}  // namespace vandrell
