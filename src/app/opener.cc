#include "app/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

// The setup of one posix_spawn: the child's descriptors and signals.
// Owns the two C objects; not ready when one of the steps failed.
class SpawnSetup {
 public:
  SpawnSetup() {
    files_made_ = posix_spawn_file_actions_init(&files_) == 0;
    attributes_made_ = posix_spawnattr_init(&attributes_) == 0;
    ready_ = files_made_ && attributes_made_ && quiet_descriptors() && default_signals();
  }
  ~SpawnSetup() {
    if (attributes_made_) posix_spawnattr_destroy(&attributes_);
    if (files_made_) posix_spawn_file_actions_destroy(&files_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ready() const { return ready_; }
  const posix_spawn_file_actions_t* files() const { return &files_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  // 0, 1 and 2 on /dev/null, everything above closed.
  bool quiet_descriptors() {
    return posix_spawn_file_actions_addopen(&files_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&files_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addopen(&files_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&files_, 3) == 0;
  }

  // The callers block the signals they wait for and ignore SIGPIPE; a
  // fresh program expects none of that.
  bool default_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
  }

  posix_spawn_file_actions_t files_{};
  posix_spawnattr_t attributes_{};
  bool files_made_ = false;
  bool attributes_made_ = false;
  bool ready_ = false;
};

// Starts `args` (the program looked up in PATH); the process id, or -1.
pid_t spawn_quietly(const OpenerCommand& args) {
  if (args.empty()) return -1;
  const SpawnSetup setup;
  if (!setup.ready()) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, argv[0], setup.files(), setup.attributes(), argv.data(), environ);
  return failed == 0 ? pid : -1;
}

// Waits for the end of `pid` on a thread of its own, so that a browser
// that runs for hours leaves no zombie behind. Should no thread start, the
// child stays a zombie until this process ends: a small price for a rare
// failure.
void reap_later(pid_t pid) {
  try {
    std::thread{[pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }}.detach();
  } catch (const std::system_error&) {
  }
}

bool executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<OpenerCommand> opener_commands(
    const std::string& address, const std::function<bool(const std::string&)>& executable) {
  std::vector<OpenerCommand> commands;
  if (executable("/usr/bin/lca-tool")) {
    commands.push_back({"/usr/bin/lca-tool", "--scheme", "--triggerdefault", address});
  }
  if (executable("/usr/bin/invoker") && executable("/usr/bin/grob")) {
    commands.push_back({"/usr/bin/invoker", "--type=m", "/usr/bin/grob", address});
  }
  commands.push_back({"xdg-open", address});
  return commands;
}

bool run_opener(const OpenerCommand& command, std::chrono::milliseconds wait) {
  const pid_t pid = spawn_quietly(command);
  if (pid < 0) return false;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reap_later(pid);
  return true;
}

bool open_in_browser(const std::string& address) {
  for (const OpenerCommand& command : opener_commands(address, executable)) {
    if (run_opener(command)) return true;
  }
  return false;
}

}  // namespace vandrell
