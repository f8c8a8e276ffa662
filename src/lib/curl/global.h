// libcurl's global state. The run-long owner holds one, first, so that it
// is set up before any client exists and cleaned up after the last one.
#pragma once

#include <curl/curl.h>

namespace vandrell {

// Keeps libcurl's global state for as long as a client exists.
class CurlGlobal {
 public:
  CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  ~CurlGlobal() {
    if (ok_) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace vandrell
