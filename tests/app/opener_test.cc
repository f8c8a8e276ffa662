// The browser opener with stand-in openers: shell scripts that write down
// what they were given (their arguments, their descriptors, their signal
// masks) and end as told.
#include "app/opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/file.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

TEST(Opener, ThePhonesOpenersFirstThenXdgOpen) {
  const std::string address = "http://127.0.0.1:8080/abc/";
  const OpenerCommand lca{"/usr/bin/lca-tool", "--scheme", "--triggerdefault", address};
  const OpenerCommand grob{"/usr/bin/invoker", "--type=m", "/usr/bin/grob", address};
  const OpenerCommand xdg{"xdg-open", address};
  const struct {
    std::set<std::string> present;
    std::vector<OpenerCommand> commands;
  } cases[] = {
      {{}, {xdg}},
      {{"/usr/bin/lca-tool"}, {lca, xdg}},
      {{"/usr/bin/invoker", "/usr/bin/grob"}, {grob, xdg}},
      {{"/usr/bin/invoker"}, {xdg}},
      {{"/usr/bin/grob"}, {xdg}},
      {{"/usr/bin/lca-tool", "/usr/bin/invoker", "/usr/bin/grob"}, {lca, grob, xdg}},
  };
  for (const auto& c : cases) {
    const auto present = [&](const std::string& path) { return c.present.contains(path); };
    EXPECT_EQ(opener_commands(address, present), c.commands) << c.present.size();
  }
}

class OpenerRun : public ::testing::Test {
 protected:
  // An executable shell script named `name` with `body`.
  std::string script(const std::string& name, const std::string& body) {
    const std::filesystem::path path = home_.path() / name;
    write_text(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::string out(const std::string& name) const { return (home_.path() / name).string(); }

  TempHome home_;
};

// The mask of a "SigBlk:" or "SigIgn:" line of /proc/PID/status.
std::uint64_t signal_mask(const std::string& status, const std::string& field) {
  const std::size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

TEST_F(OpenerRun, TheAddressIsOneArgumentAndNothingOfOursReachesTheOpener) {
  // The shell's descriptors are listed from a subshell: the shell itself
  // would hold the file of the listing's redirection while ls looks. Its
  // signals are read by the program it becomes: while it waits for a
  // child, dash blocks every signal.
  const std::string opener =
      script("opener", "printf '%s|' \"$#\" \"$@\" > " + out("args") + "\n(ls -l /proc/$$/fd) > " +
                           out("fds") + "\nexec cat /proc/self/status > " + out("status") + "\n");
  // What a caller may hold when it opens the browser: inheritable
  // descriptors (libcurl's sockets are), blocked and ignored signals.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const FileDescriptor read_end{pipe_ends[0]};
  const FileDescriptor write_end{pipe_ends[1]};
  const FileDescriptor inheritable{::socket(AF_INET, SOCK_STREAM, 0)};
  const FileDescriptor high{::dup2(inheritable.get(), 200)};
  ASSERT_TRUE(inheritable.valid() && high.valid());
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  const std::string address = "http://127.0.0.1:1/a b;$(touch " + out("pwned") + ")'\"*";
  const bool took = run_opener({opener, address}, std::chrono::seconds(10));
  ::signal(SIGPIPE, old_pipe);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(took);

  EXPECT_EQ(read_text(out("args")), "1|" + address + "|");
  EXPECT_FALSE(std::filesystem::exists(out("pwned")));
  // 0, 1 and 2 on /dev/null; the shell's own script aside, nothing else.
  std::istringstream fds(read_text(out("fds")));
  std::set<int> seen;
  for (std::string line; std::getline(fds, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t space = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
    const std::string target = line.substr(arrow + 4);
    seen.insert(fd);
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null") << line;
    } else {
      EXPECT_EQ(target, opener) << "a descriptor of ours: " << line;
    }
  }
  EXPECT_TRUE(seen.contains(0) && seen.contains(1) && seen.contains(2)) << read_text(out("fds"));
  const std::string status = read_text(out("status"));
  EXPECT_EQ(signal_mask(status, "SigBlk"), 0u) << status;
  EXPECT_EQ(signal_mask(status, "SigIgn") & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << status;
}

TEST_F(OpenerRun, TakenWhenItEndsWithZeroOrStillRuns) {
  const struct {
    std::string what;
    std::string body;  // empty: the program is a directory
    bool took;
  } cases[] = {
      {"ends with 0", "exit 0\n", true}, {"ends with 3", "exit 3\n", false},
      {"killed", "kill -9 $$\n", false}, {"still runs", "sleep 4\n", true},
      {"cannot start", "", false},
  };
  int run = 0;
  for (const auto& c : cases) {
    std::string program = (home_.path() / "verzeichnis").string();
    if (c.body.empty()) {
      std::filesystem::create_directories(program);
    } else {
      program = script("opener-" + std::to_string(++run), c.body);
    }
    EXPECT_EQ(run_opener({program, "http://127.0.0.1:1/"}, std::chrono::milliseconds(2000)), c.took)
        << c.what;
  }
  EXPECT_FALSE(run_opener({(home_.path() / "fehlt").string(), "x"})) << "no such program";
}

TEST_F(OpenerRun, AnOpenerThatOutlivesTheWaitIsReapedAtItsEnd) {
  const std::string opener = script("opener", "echo $$ > " + out("pid") + "\nsleep 1\nexit 4\n");
  ASSERT_TRUE(run_opener({opener, "x"}, std::chrono::milliseconds(300)));
  const std::string pid = read_text(out("pid"));
  ASSERT_FALSE(pid.empty());
  const std::filesystem::path proc = "/proc/" + pid.substr(0, pid.size() - 1);
  // A child nobody waits for stays behind as a zombie until we end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << read_text(proc / "status");
}

}  // namespace
}  // namespace vandrell
