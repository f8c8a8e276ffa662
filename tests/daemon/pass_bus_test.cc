// The daemon from its start and the test-entry mode, in this process,
// against buses that stop answering (tests/servers/silent_bus.py, the feed
// stand-in that keeps addItem waiting) and a real private bus that dies
// under the running daemon. The limits are shortened, so every case ends
// in well under a second unless its limit is not kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/instance.h"
#include "support/poll_fixture.h"
#include "vandrelld/modes.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::status;

constexpr const char* kLostLine = "Sitzungsbus verloren, dieser Dienst endet";

class DaemonBus : public testing::PollLoopTest {
 protected:
  void TearDown() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  // The daemon from its start on the bus at `address`. Its sleeps return at
  // once and the executable counts as replaced after the first, unless
  // sleeps_forever_: then a sleep ends only when the daemon does.
  int run_daemon(const std::string& address, BusLimits limits = {}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    DaemonHooks hooks{
        .wait_slice = [this](std::chrono::seconds d, EarlyWake&) -> asio::awaitable<SliceEnd> {
          sleeps_.push_back(d.count());
          if (on_sleep_) on_sleep_();
          if (!sleeps_forever_) co_return SliceEnd::timer;
          asio::steady_timer timer{co_await asio::this_coro::executor, 1h};
          co_await timer.async_wait(asio::use_awaitable);
          co_return SliceEnd::timer;
        },
        .now = [] { return std::chrono::steady_clock::now(); },
        .exe_replaced = [this] { return !sleeps_.empty(); },
        .exe_removed = [this] { return exe_removed_; },
        .in_cycle = {},
        .heartbeat_socket = home_.path() / "iphb",
    };
    return testing::run_until_done(owner_.loop, run_daemon_with(owner_, hooks, {}, limits), 10s);
  }

  // --eintrag with an empty status on the bus at `address`: its exit
  // status and what it printed.
  std::pair<int, std::string> run_entry(const std::string& address, BusLimits limits) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto file = home_.path() / "status.json";
    testing::write_text(file, "{}");
    ::testing::internal::CaptureStdout();
    const int exit_status =
        testing::run_until_done(owner_.loop, post_test_entry(owner_, file.string(), limits), 10s);
    std::fflush(stdout);
    return {exit_status, ::testing::internal::GetCapturedStdout()};
  }

  // Stops `bus` once `ready` holds, looking every 20 ms.
  void stop_bus_when(testing::PrivateBus& bus, std::function<bool()> ready) {
    asio::co_spawn(
        owner_.loop,
        [this, &bus, ready]() -> asio::awaitable<void> {
          asio::steady_timer timer{owner_.loop};
          while (!ready()) {
            timer.expires_after(20ms);
            co_await timer.async_wait(asio::use_awaitable);
          }
          bus.stop();
        },
        asio::detached);
  }

  Instance owner_;
  std::function<void()> on_sleep_;
  bool sleeps_forever_ = false;
  // The executable, once gone, was removed rather than replaced.
  bool exe_removed_ = false;
};

// A peer of silent_bus.py on a socket of its own.
ChildProcess silent_bus(const testing::TempHome& home, const std::string& name, bool hello) {
  std::vector<std::string> args = {"python3", testing::source_path("tests/servers/silent_bus.py"),
                                   (home.path() / name).string()};
  if (hello) args.push_back("--hello");
  ChildProcess peer = ChildProcess::spawn(args, home.path() / (name + ".out"));
  if (!peer.wait_for_output("bereit")) throw std::runtime_error("silent_bus.py did not start");
  return peer;
}

TEST_F(DaemonBus, EveryWaitForTheBusHasItsLimit) {
  const BusLimits limits{.connect = 300ms, .claim = 300ms, .add_item = 300ms};
  const ChildProcess mute = silent_bus(home_, "mute", false);
  const ChildProcess hello_only = silent_bus(home_, "hello", true);
  const ChildProcess standin = bus_.start_standin({"--no-reply"});
  serve_home(Json::array({status("1", "anna")}));
  const std::string mute_bus = "unix:path=" + (home_.path() / "mute").string();
  const std::string hello_bus = "unix:path=" + (home_.path() / "hello").string();

  const struct {
    std::string what;
    std::string address;
    bool entry;
    std::string line;  // the daemon's log line or the mode's last printed line
    int status;
  } cases[] = {
      {"authentication", mute_bus, false, "kein Sitzungsbus: operation timed out", 1},
      {"name claim", hello_bus, false, "Bus-Name nicht zu bekommen: operation timed out", 1},
      {"addItem", bus_.address(), false, "Beitrag ausgelassen (1): operation timed out", 0},
      {"--eintrag authentication", mute_bus, true, "kein Sitzungsbus: operation timed out", 1},
      {"--eintrag addItem", bus_.address(), true, "addItem: operation timed out", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    sleeps_.clear();
    const auto started = std::chrono::steady_clock::now();
    if (c.entry) {
      const auto [exit_status, out] = run_entry(c.address, limits);
      EXPECT_EQ(exit_status, c.status);
      EXPECT_TRUE(out.ends_with("\n" + c.line + "\n") || out == c.line + "\n") << out;
    } else {
      EXPECT_EQ(run_daemon(c.address, limits), c.status);
      const auto lines = log_lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
          << ::testing::PrintToString(lines);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The item that timed out is skipped like any failed post.
  EXPECT_EQ(account().last_home(), "1");
}

// A TCP listener on loopback that takes connections and never answers:
// a request to it waits for its own limits, far longer than any case here.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string instance() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

enum class LostIn { kWait, kOffPause, kAddItem, kRequest };

TEST_F(DaemonBus, ALostBusEndsTheDaemonWhereverItIs) {
  const SilentListener silent;
  const struct {
    std::string what;
    LostIn when;
    Json account;
    std::vector<std::string> standin;
    std::string last_home;         // after the end
    bool posted_list;              // whether gepostet.json was written
    std::vector<std::string> log;  // after the start line
  } cases[] = {
      // The first pass is saved; the bus goes in the wait after it.
      {"wait", LostIn::kWait, Json::object(), {}, "3", true, {kLostLine}},
      {"off-pause",
       LostIn::kOffPause,
       {{"enabled", false}},
       {},
       "1",
       false,
       {"abgeschaltet, es wird nichts geholt", kLostLine}},
      // The answer to the cycle's last item never comes; the bus goes
      // meanwhile, and the cycle has nothing left to wait for before it
      // would save.
      {"addItem", LostIn::kAddItem, {{"mentions", false}}, {"--no-reply"}, "1", false, {kLostLine}},
      // The instance never answers; the bus goes meanwhile.
      {"request", LostIn::kRequest, {{"instance", silent.instance()}}, {}, "1", false, {kLostLine}},
  };
  // The server's read markers, so that the kept items are written.
  serve("api/v1/markers", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a bus of its own to lose.
    testing::PrivateBus bus;
    std::filesystem::remove(home_.config() / "vandrelld.log");
    std::filesystem::remove(home_.config() / "gepostet.json");
    sleeps_.clear();
    Json members = {{"last_home", "1"}, {"server_markers", true}, {"withdraw_read", true}};
    members.update(c.account);
    set_account(members);
    if (c.when == LostIn::kAddItem) {
      serve_home(Json::array({status("2", "b")}));
    } else {
      serve_home(Json::array({status("3", "c"), status("2", "b")}));
    }
    const ChildProcess standin = bus.start_standin(c.standin);
    sleeps_forever_ = true;
    on_sleep_ = {};
    switch (c.when) {
      case LostIn::kWait:
      case LostIn::kOffPause:
        on_sleep_ = [&bus] { bus.stop(); };
        break;
      case LostIn::kAddItem:
        stop_bus_when(bus, [&bus] { return !testing::read_json_lines(bus.standin_log()).empty(); });
        break;
      case LostIn::kRequest: {
        const auto started = std::chrono::steady_clock::now();
        stop_bus_when(bus,
                      [started] { return std::chrono::steady_clock::now() - started > 300ms; });
        break;
      }
    }

    EXPECT_EQ(run_daemon(bus.address()), 1);

    // Nothing else: no skipped item, no failed request or pass, no save.
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("gestartet ")) << lines.front();
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.log);
    EXPECT_EQ(account().last_home(), c.last_home);
    EXPECT_EQ(std::filesystem::exists(home_.config() / "gepostet.json"), c.posted_list);
    if (c.when == LostIn::kWait || c.when == LostIn::kOffPause) {
      EXPECT_EQ(sleeps_.size(), 1u);
    }
  }
}

// Lines that earlier versions logged with the token or the client secret
// in them, in any spelling, go at the start of the daemon that holds the
// name, before its first line.
TEST_F(DaemonBus, TheStartDropsLogLinesWithTheTokenOrTheClientSecret) {
  const ChildProcess standin = bus_.start_standin();
  const std::string token = "TOK/frueher-geloggt";
  const std::string secret = "Client-Geheimnis-7";
  set_account(
      {{"token", token},
       {"app",
        {{"client_id", "id"}, {"client_secret", secret}, {"instance", server_->instance()}}}});
  testing::write_text(home_.config() / "vandrelld.log",
                      "07:00:00 mastodon: 401: Bearer " + token +
                          "\n07:00:01 bleibt\n"
                          "07:00:02 {\"t\":\"TOK\\/frueher-geloggt\"}\n"
                          "07:00:03 tok/FRUEHER-geloggt\n"
                          "07:00:04 client_secret=client-geheimnis-7&token=TOK-noch-aelter\n");
  EXPECT_EQ(run_daemon(bus_.address()), 0);
  const std::string log = testing::read_text(home_.config() / "vandrelld.log");
  EXPECT_EQ(log.find("07:00:0"), log.find("07:00:01 bleibt\n")) << log;
  EXPECT_EQ(log.rfind("07:00:0"), log.find("07:00:01 bleibt\n")) << log;
  EXPECT_TRUE(log.starts_with("07:00:01 bleibt\n")) << log;
  EXPECT_NE(log.find(" gestartet "), std::string::npos) << log;
}

// A daemon whose file was removed, not replaced, says so as it ends.
TEST_F(DaemonBus, ARemovedExecutableEndsItWithItsOwnLine) {
  const ChildProcess standin = bus_.start_standin();
  exe_removed_ = true;
  EXPECT_EQ(run_daemon(bus_.address()), 0);
  const std::string log = testing::read_text(home_.config() / "vandrelld.log");
  EXPECT_TRUE(log.ends_with(" Programm entfernt, dieser Dienst endet\n")) << log;
}

}  // namespace
}  // namespace vandrell
