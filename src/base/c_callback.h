// The guard of every function that a C library calls back (libcurl,
// libdbus): no exception may unwind into C code. Out of memory is the only
// one that can arise there, and each callback says what the library takes
// for a failure.
#pragma once

#include <type_traits>
#include <utility>

namespace vandrell {

// Runs `f`; `failed` when it throws.
template <class F, class R>
R guarded(F&& f, R failed) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return failed;
  }
}

// Runs `f`, which returns nothing; an exception ends it quietly.
template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
void guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

}  // namespace vandrell
