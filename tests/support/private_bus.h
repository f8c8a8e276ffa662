// A real dbus-daemon on a private socket for one test, and child processes
// started and ended by PID (the daemon itself and the event-feed stand-in).
// Each child's standard output and error go to a file in the bus's
// temporary directory, which is removed with the bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/json.h"
#include "support/process.h"
#include "support/run_loop.h"

namespace vandrell::testing {

struct BusSetup {
  bool tcp = false;
  std::string extra_policy;
  // Elements of the bus configuration itself, e.g. a <limit>.
  std::string extra_config = {};
  // The bus drops a client that sends a larger message; 0 keeps its default.
  std::size_t max_message_size = 0;
};

class PrivateBus {
 public:
  explicit PrivateBus(const BusSetup& setup = {});  // listening when this returns
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Ends the bus daemon; every connection to it breaks.
  void stop();

  // Starts vandrell-feed-standin on this bus with the extra `args` and
  // waits until it owns com.nokia.home.EventFeed. Its items go to
  // standin_log() unless `args` name another --log.
  ChildProcess start_standin(const std::vector<std::string>& args = {});
  std::filesystem::path standin_log() const { return dir_ / "standin.jsonl"; }

 private:
  std::filesystem::path dir_;
  std::optional<ChildProcess> daemon_;
  std::string address_;
  int children_ = 0;
};

// Every line of `path` parsed as JSON (lines that do not parse are skipped).
std::vector<Json> read_json_lines(const std::filesystem::path& path);

}  // namespace vandrell::testing
