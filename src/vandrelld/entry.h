// The process entry: reads the command line, creates the runtime and runs
// exactly one mode on it to completion.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace vandrell {

enum class Mode { kDaemon, kProbe, kDryRun, kTestEntry, kUnknown };

struct Command {
  Mode mode = Mode::kDaemon;
  // The host, the file, or the unknown option as given (any bytes).
  std::string operand;
};

// Picks the mode from the arguments, program name first.
Command parse_command(const std::vector<std::string>& args);

// The usage line for an unknown option, line feed included.
std::string usage_message(const std::string& option);

// Runs the program and returns its exit status.
int run_entry(int argc, char** argv);

struct Instance;

// Builds the run-long owner, runs `mode` on its loop to completion and
// returns the mode's exit status; kExitFailure when the owner cannot be
// built or the mode
// can no longer finish. Both programs start their modes this way.
int run_on_new_instance(const std::function<asio::awaitable<int>(Instance&)>& mode);

}  // namespace vandrell
