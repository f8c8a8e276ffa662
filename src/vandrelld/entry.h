// The process entry: reads the command line, creates the runtime and runs
// exactly one mode on it to completion.
#pragma once

#include <string>
#include <vector>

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

}  // namespace vandrell
