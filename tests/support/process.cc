/*
 * Starts child processes with fork and exec, and either collects their output to the end or leaves
 * them running under a ChildProcess. Both routes go through start_process, which adds the
 * emulator, merges the environment and connects the standard streams. The run functions read a
 * pipe until it ends and then reap the child; a ChildProcess writes to a file that wait_for_output
 * polls, and owns the PID until wait or stop has reaped it. A pid_ of -1 means there is no process
 * left to end.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/temp_home.h"
#include "test_emulator.h"

extern char** environ;

namespace vandrell::testing {
namespace {

// Keeps whole entries keyed by name, so a change replaces the inherited entry instead of adding a
// second one, and a later change wins over an earlier one. "LANG=C" is stored under "LANG"; the
// change "LANG" erases it, while "LANG=" leaves it set but empty.
std::vector<std::string> merged_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& change : changes) {
    const auto eq = change.find('=');
    if (eq == std::string::npos)
      vars.erase(change);
    else
      vars[change.substr(0, eq)] = change;
  }
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(entry);
  return out;
}

// The result points into `texts`, which must outlive it and stay unchanged. The null at the end is
// how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// True for an ELF file built for 32-bit ARM (e_machine 40).
bool is_arm_executable(const std::string& path) {
  // Twenty bytes reach just past e_machine at offsets 18 and 19. A shorter or unreadable file
  // counts as not ARM.
  std::array<unsigned char, 20> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
  const bool elf = header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  const bool little = header[5] == 1;
  return elf && little && header[18] == 40 && header[19] == 0;
}

int exit_status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Runs `args` with standard input from `in_fd` and collects its output.
ProcessResult run_process_on(const std::vector<std::string>& args, const EnvChanges& env,
                             int in_fd) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = start_process(args, pipe_fds[1], env, in_fd);
  ::close(pipe_fds[1]);
  ProcessResult result;
  char buffer[4096];
  // The read reports the end only when no write end is open, which is why the parent closes its
  // own first. Draining the pipe before waitpid keeps a child with much output from blocking on a
  // full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  result.status = exit_status(raw);
  return result;
}

}  // namespace

// A cross build runs its own programs through the emulator: nothing
// registers it with the kernel here, so execvp of an ARM file would fail
// and fall back to the shell.
std::vector<std::string> with_emulator(const std::vector<std::string>& args) {
  const std::vector<std::string> emulator = kTestEmulator;
  // A name without a slash is left to the PATH lookup and gets no emulator.
  if (emulator.empty() || args.empty() || args[0].find('/') == std::string::npos ||
      !is_arm_executable(args[0])) {
    return args;
  }
  std::vector<std::string> out = emulator;
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

pid_t start_process(const std::vector<std::string>& args, int out_fd, const EnvChanges& env,
                    int in_fd) {
  // The strings and pointer arrays are built before the fork because allocating is not
  // async-signal-safe: another thread could hold the heap's lock at that moment.
  std::vector<std::string> arg_texts = with_emulator(args);
  std::vector<std::string> env_texts = merged_environment(env);
  const auto argv = pointers(arg_texts);
  const auto envp = pointers(env_texts);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal would never come; a changed
    // parent PID shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in_fd >= 0 ? in_fd : ::open("/dev/null", O_RDONLY), 0);
    // The copies made by dup2 lose the close-on-exec flag, so they survive the exec while the
    // original descriptors close.
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

ProcessResult run_process(const std::vector<std::string>& args, const EnvChanges& env) {
  return run_process_on(args, env, -1);
}

ProcessResult run_process_with_input(const std::vector<std::string>& args, const std::string& input,
                                     const EnvChanges& env) {
  int in_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The input goes in before a reader exists, so it has to fit in the pipe's buffer. Closing the
  // write end before the fork lets the child see the end of its input.
  const bool written =
      ::write(in_fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(in_fds[1]);
  if (!written) {
    ::close(in_fds[0]);
    throw std::runtime_error("input too long for a pipe");
  }
  ProcessResult result = run_process_on(args, env, in_fds[0]);
  ::close(in_fds[0]);
  return result;
}

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const std::filesystem::path& output, const EnvChanges& env) {
  // Truncating keeps wait_for_output from matching text left by an earlier run.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + output.string());
  const pid_t pid = start_process(argv, fd, env);
  ::close(fd);
  return ChildProcess{pid, output};
}

// The moved-from object gets -1, so its destructor has nothing to stop.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)) {}

// The process held here before passes to `other` and ends with that object, not at the assignment.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(output_, other.output_);
  return *this;
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The whole file is reread each round, so text that arrives in several writes is still found.
  while (read_text(output_).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    // waitpid gives 0 while the child runs. Once it is reaped the PID may be reused, so it is
    // forgotten at once and stop cannot signal a stranger.
    if (pid_ > 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      return exit_status(raw);
    }
    // Checked after waitpid, so a limit of zero still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  pid_ = -1;
}

std::string vandrelld_path() {
  return binary_path("vandrelld");
}
std::string konto_path() {
  return binary_path("vandrell-konto");
}
std::string source_path(const std::string& relative) {
  return std::string(VANDRELL_SOURCE_DIR) + "/" + relative;
}
std::string binary_path(const std::string& relative) {
  return std::string(VANDRELL_BINARY_DIR) + "/" + relative;
}

}  // namespace vandrell::testing
