// Child processes for tests: run a program to its end and collect its
// output, or keep one running beside the test (a bus, a server, a daemon)
// and end it by PID. Every child gets SIGKILL when the test process dies,
// so a crashed test leaves no server behind. Throws std::runtime_error
// when a program cannot be started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrell::testing {

// Environment changes for a child: "NAME=value" sets, "NAME" alone removes.
using EnvChanges = std::vector<std::string>;

// `args` as they are run: in a cross build, one of its own programs
// behind the emulator. For tests that hand a command line to a shell.
std::vector<std::string> with_emulator(const std::vector<std::string>& args);

// Starts `args` (the program is looked up in PATH) with standard input from
// `in_fd` (-1: /dev/null) and standard output and error on `out_fd` (-1:
// inherited).
pid_t start_process(const std::vector<std::string>& args, int out_fd, const EnvChanges& env = {},
                    int in_fd = -1);

struct ProcessResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out;  // standard output and standard error
};

// Runs `args` and waits for its end.
ProcessResult run_process(const std::vector<std::string>& args, const EnvChanges& env = {});

// The same with `input` (at most a pipe's buffer) on standard input, which
// then ends.
ProcessResult run_process_with_input(const std::vector<std::string>& args, const std::string& input,
                                     const EnvChanges& env = {});

// A process that runs beside the test, its output going to a file.
class ChildProcess {
 public:
  static ChildProcess spawn(const std::vector<std::string>& argv,
                            const std::filesystem::path& output, const EnvChanges& env = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& output() const { return output_; }
  // Waits up to `limit` until the output holds `text`.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits up to `limit` for the end; its exit status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Sends SIGTERM (SIGKILL after a grace period) and reaps the process.
  void stop();

 private:
  ChildProcess(pid_t pid, std::filesystem::path output) : pid_(pid), output_(std::move(output)) {}
  pid_t pid_;
  std::filesystem::path output_;
};

// The built vandrelld.
std::string vandrelld_path();
// The built vandrell-konto.
std::string konto_path();
// A file of the source tree, e.g. "tools/demo_instance.py".
std::string source_path(const std::string& relative);
// A file of the build tree, e.g. "tools/vandrell-feed-standin".
std::string binary_path(const std::string& relative);

}  // namespace vandrell::testing
