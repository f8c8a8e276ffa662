// A child process that runs beside a test (a daemon under test) and is
// ended when the test is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vandrell::testing {

// A process that runs beside the test. Its standard output can be read
// line by line; standard error goes to the test's own.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output without its line feed, or nothing at
  // its end or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for the end; nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after a second; returns the status.
  int stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// A file of the source tree, e.g. "tests/data/test-ca.pem".
std::string source_path(const std::string& relative);
// A file of the build tree, e.g. "tools/vandrell-feed-standin".
std::string binary_path(const std::string& relative);

}  // namespace vandrell::testing
