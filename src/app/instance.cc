/*
 * Runs a mode's coroutine on a freshly built Instance and turns its outcome into an exit status.
 */
#include "app/instance.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "app/exit_status.h"
#include "base/runtime.h"

namespace vandrell {

int run_on_new_instance(const std::function<asio::awaitable<int>(Instance&)>& mode) {
  // Declared outside the try block, because the mode runs on it afterwards.
  std::unique_ptr<Instance> owner;
  try {
    owner = std::make_unique<Instance>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return kExitFailure;
  }
  return run_to_completion(owner->loop, mode(*owner)).value_or(kExitFailure);
}

}  // namespace vandrell
