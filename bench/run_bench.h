// The one main of the benchmarks that drive the daemon's loop: the
// run-long owner is built as the programs build it (app/instance.h), the
// benchmark's mode runs on it, and its exit status is the program's. An
// exception that escapes the mode is printed with its text and ends the
// run with status 1: a benchmark that broke must never pass for one that
// finished.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

#include <asio/awaitable.hpp>

#include "app/instance.h"
#include "base/error.h"

namespace vandrell::bench {

inline int run_bench(const std::function<asio::awaitable<int>(Instance&)>& mode) {
  try {
    return run_on_new_instance(mode);
  } catch (...) {
    std::fprintf(stderr, "benchmark failed: %s\n",
                 exception_text(std::current_exception()).c_str());
    return 1;
  }
}

}  // namespace vandrell::bench
