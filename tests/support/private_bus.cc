#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <utility>

#include "support/temp_home.h"

namespace vandrell::testing {
namespace {

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  @LISTEN@
  @CONFIG@
  @LIMITS@
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    @POLICY@
  </policy>
</busconfig>
)";

// `marker` must occur in `text`: on npos, std::string::replace throws std::out_of_range. Only the
// first occurrence is replaced.
std::string replaced(std::string text, const std::string& marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
  return text;
}

std::string bus_config(const BusSetup& setup, const std::filesystem::path& dir) {
  // Port 0 lets the kernel pick a free port, so the real address is known only from what the
  // daemon prints.
  const std::string listen =
      setup.tcp
          ? "<listen>tcp:host=127.0.0.1,port=0</listen><auth>ANONYMOUS</auth><allow_anonymous/>"
          : "<listen>unix:path=" + (dir / "bus").string() + "</listen><auth>EXTERNAL</auth>";
  const std::string limits = setup.max_message_size == 0
                                 ? ""
                                 : "<limit name=\"max_message_size\">" +
                                       std::to_string(setup.max_message_size) + "</limit>";
  return replaced(
      replaced(replaced(replaced(kBusConfig, "@LISTEN@", listen), "@CONFIG@", setup.extra_config),
               "@LIMITS@", limits),
      "@POLICY@", setup.extra_policy);
}

}  // namespace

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
  // The file may be read while the line is half written, with the guid there but not its newline,
  // so it is reread until both are.
  for (int tries = 0; tries < 1000 && address_.empty(); ++tries) {
    const std::string printed = read_text(daemon_->output());
    const std::size_t guid = printed.find(",guid=");
    // With "warn\nunix:path=/x,guid=ab\n" the guid is found at 17, the newline before it at 4 and
    // the one after it at 25, so 20 characters from 5 on are the address.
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
  // Without this the daemon would outlive its directory, since members are destroyed only after
  // this body.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PrivateBus::stop() {
  // Destroying the ChildProcess ends and reaps the daemon; a second call finds the optional empty
  // and does nothing.
  daemon_.reset();
}

ChildProcess PrivateBus::start_standin(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      std::string{VANDRELL_BINARY_DIR} + "/tools/vandrell-feed-standin", "--address", address_};
  bool has_log = false;
  for (const std::string& arg : args) has_log = has_log || arg == "--log";
  if (!has_log) argv.insert(argv.end(), {"--log", standin_log().string()});
  argv.insert(argv.end(), args.begin(), args.end());
  // The counter gives each child its own file (standin-1.out, standin-2.out), as spawn truncates
  // the file it is given. If the wait below fails, the throw destroys `standin`, which ends the
  // process.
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
