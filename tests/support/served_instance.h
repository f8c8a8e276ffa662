// A Mastodon instance made of files: each path a JSON file under a folder,
// its status code in a ".status" file beside it, served by the TLS test
// server on loopback.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/temp_home.h"

namespace vandrell::testing {

// From now on `root`/`path` answers `body` with `status`.
void serve_file(const std::filesystem::path& root, const std::string& path, const std::string& body,
                int status = 200);

// A test with a temporary home and an instance served from its "www".
class ServedInstanceTest : public ::testing::Test {
 protected:
  ServedInstanceTest() = default;
  // The instance then refuses requests without `token` (ServerOptions::token).
  explicit ServedInstanceTest(std::string token) : token_(std::move(token)) {}

  void serve(const std::string& path, const std::string& body, int status = 200) {
    serve_file(www_, path, body, status);
  }

  std::string token_;
  TempHome home_;
  std::filesystem::path www_ = home_.path() / "www";
  HttpsServer server_{ServerOptions::serving(www_, token_)};
};

}  // namespace vandrell::testing
