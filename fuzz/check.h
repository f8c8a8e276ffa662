// What every fuzz target shares: the input as text and a property check
// that stops the run with a message libFuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace vandrell::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

inline bool is_valid_utf8(std::string_view text) {
  return to_valid_utf8(text) == text;
}

}  // namespace vandrell::fuzz
