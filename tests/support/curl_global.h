// libcurl's global state for the test binary, set up at first use and
// kept to the end.
#pragma once

#include "lib/curl/global.h"

namespace vandrell::testing {

inline const CurlGlobal& curl_global() {
  static const CurlGlobal global;
  return global;
}

}  // namespace vandrell::testing
