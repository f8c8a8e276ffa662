#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include "support/temp_home.h"

extern char** environ;

namespace vandrell::testing {
namespace {

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  @LISTEN@
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    @POLICY@
  </policy>
</busconfig>
)";

std::string replaced(std::string text, const std::string& marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
  return text;
}

std::string bus_config(const BusSetup& setup, const std::filesystem::path& dir) {
  const std::string listen =
      setup.tcp
          ? "<listen>tcp:host=127.0.0.1,port=0</listen><auth>ANONYMOUS</auth><allow_anonymous/>"
          : "<listen>unix:path=" + (dir / "bus").string() + "</listen><auth>EXTERNAL</auth>";
  return replaced(replaced(kBusConfig, "@LISTEN@", listen), "@POLICY@", setup.extra_policy);
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv,
                                 const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return ChildProcess{pid, output};
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(output_, other.output_);
  return *this;
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_text(output_).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; ::waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
    if (waited == 500) ::kill(pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

PrivateBus::PrivateBus(const BusSetup& setup) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vandrell-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  write_text(dir_ / "bus.conf", bus_config(setup, dir_));
  daemon_.emplace(
      ChildProcess::spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                           "--nofork", "--print-address"},
                          dir_ / "dbus-daemon.out"));
  // The address line ends in the guid; warnings on stderr may come first.
  if (!daemon_->wait_for_output(",guid=")) throw std::runtime_error("dbus-daemon did not start");
  for (int tries = 0; tries < 1000 && address_.empty(); ++tries) {
    const std::string printed = read_text(daemon_->output());
    const std::size_t guid = printed.find(",guid=");
    const std::size_t start =
        printed.rfind('\n', guid) == std::string::npos ? 0 : printed.rfind('\n', guid) + 1;
    const std::size_t end = printed.find('\n', guid);
    if (guid != std::string::npos && end != std::string::npos) {
      address_ = printed.substr(start, end - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PrivateBus::stop() {
  daemon_.reset();
}

ChildProcess PrivateBus::start_standin(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      std::string{VANDRELL_BINARY_DIR} + "/tools/vandrell-feed-standin", "--address", address_};
  bool has_log = false;
  for (const std::string& arg : args) has_log = has_log || arg == "--log";
  if (!has_log) argv.insert(argv.end(), {"--log", standin_log().string()});
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess standin =
      ChildProcess::spawn(argv, dir_ / ("standin-" + std::to_string(++children_) + ".out"));
  if (!standin.wait_for_output("bereit")) {
    throw std::runtime_error("stand-in did not start: " + read_text(standin.output()));
  }
  return standin;
}

std::vector<Json> read_json_lines(const std::filesystem::path& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Result<Json> value = parse_json(line);
    if (value) lines.push_back(std::move(*value));
  }
  return lines;
}

}  // namespace vandrell::testing
