// The Refresh button: the feed stand-in broadcasts refreshRequested on
// SIGUSR1, through a real private bus, to the daemon's loop. The daemon's
// clock is the test's, so the 30-second rule is exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "app/instance.h"
#include "support/poll_fixture.h"
#include "support/served_instance.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEndLine = "neue Fassung installiert, dieser Dienst endet";

class RefreshLoop : public testing::PollLoopTest {
 protected:
  // Refresh is pressed `at` into slice number `slice` (from 1). A slice
  // ends by the wake-up when it comes, else by its timer; a press that
  // should do nothing is given a short real while to show that it does.
  struct Press {
    std::size_t slice;
    std::chrono::seconds at;
    bool starts_a_pass;
    bool to_the_daemon_alone = false;  // the signal, not broadcast
  };

  void SetUp() override {
    PollLoopTest::SetUp();
    in_cycle_ = [this] { pass_times_.push_back(seconds_now()); };
    slice_ = [this](std::chrono::seconds length, EarlyWake& wake) -> asio::awaitable<SliceEnd> {
      if (const auto why = wake.fired()) co_return *why;
      if (!press_ || sleeps_.size() != press_->slice) {
        clock_ += length;
        co_return SliceEnd::timer;
      }
      clock_ += press_->at;
      press_refresh(press_->to_the_daemon_alone);
      co_await wake.wait_until(std::chrono::steady_clock::now() +
                               (press_->starts_a_pass ? 5s : 300ms));
      if (const auto why = wake.fired()) co_return *why;
      clock_ += length - press_->at;
      co_return SliceEnd::timer;
    };
  }

  void press_refresh(bool to_the_daemon_alone = false) {
    ASSERT_EQ(::kill(standin_->pid(), to_the_daemon_alone ? SIGUSR2 : SIGUSR1), 0);
    ASSERT_TRUE(standin_->wait_for_output(to_the_daemon_alone ? "Aktualisieren gesendet an"
                                                              : "Aktualisieren gesendet"));
  }
  // A press, once the stand-in has sent every press before it.
  void press_and_wait_for_line() {
    const auto sent = [this] {
      const std::string output = testing::read_text(standin_->output());
      std::size_t count = 0;
      for (std::size_t at = output.find("Aktualisieren gesendet\n"); at != std::string::npos;
           at = output.find("Aktualisieren gesendet\n", at + 1)) {
        ++count;
      }
      return count;
    };
    const std::size_t before = sent();
    ASSERT_EQ(::kill(standin_->pid(), SIGUSR1), 0);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (sent() == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GT(sent(), before);
  }
  int seconds_now() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_.time_since_epoch()).count());
  }

  std::optional<testing::ChildProcess> standin_;
  std::optional<Press> press_;
  std::vector<int> pass_times_;
};

// A press 30 seconds or more after the last pass began starts a whole pass
// at once (fetch, markers); the next wait counts from its end. Sooner, the
// press does nothing, and the wait goes on as it was. The signal sent to
// the daemon alone is not the button.
TEST_F(RefreshLoop, APressStartsAPassAtOnceUnlessTheLastBeganLessThan30sAgo) {
  const struct {
    Press press;
    std::vector<std::int64_t> slices;
    std::vector<int> passes;
  } cases[] = {
      {{2, 10s, true}, {60, 60, 60}, {0, 70}}, {{1, 30s, true}, {60, 60}, {0, 30}},
      {{1, 29s, false}, {60, 60}, {0}},        {{1, 0s, false}, {60, 60}, {0}},
      {{1, 40s, false, true}, {60, 60}, {0}},
  };
  standin_.emplace(bus_.start_standin());
  // The name, so that the signal sent to it alone reaches the daemon.
  const auto claimed = testing::run_until_done(loop_, claim_bus_name(*bus_connection_));
  ASSERT_TRUE(claimed.ok() && *claimed == kNameClaimed);
  set_account({{"interval", 600}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.press.slice) + "/" + std::to_string(c.press.at.count()));
    std::filesystem::remove(home_.config() / "vandrelld.log");
    press_ = c.press;
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(c.slices.size()), 0);
    EXPECT_EQ(sleeps_, c.slices);
    EXPECT_EQ(pass_times_, c.passes);
    EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine}) << "no line for a press";
  }
  EXPECT_EQ(requests().size(), 2u * 7) << "a Refresh pass fetches like any other";
}

// The file is read again at the press: switched off or without account the
// press does nothing and the pause goes on; switched on just before the
// press, it ends the pause, and the pass follows.
TEST_F(RefreshLoop, APressReadsTheFileAndDoesNothingWhilePollingWouldNot) {
  standin_.emplace(bus_.start_standin());
  const struct {
    std::string what;
    Json account;
    Json before_the_press;
    std::vector<int> passes;
    int end;  // the clock at the end: a pause that a press ended is 20 s short
  } cases[] = {
      {"switched off", {{"enabled", false}}, {{"enabled", false}}, {}, 180},
      {"without token", {{"token", ""}}, {{"token", ""}}, {}, 180},
      {"switched on", {{"enabled", false}}, Json::object(), {100}, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_account(c.account);
    press_ = Press{2, 40s, c.passes.size() == 1};
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(3,
                       [&](std::size_t n) {
                         if (n == 2) set_account(c.before_the_press);
                       }),
              0);
    EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 60}));
    EXPECT_EQ(pass_times_, c.passes);
    EXPECT_EQ(seconds_now(), c.end);
  }
  EXPECT_EQ(requests().size(), 2u) << "only the pass the press started";
}

// While polling is off every press would read the file; it is read again
// only when the file changed, here in place with the same size and second
// and only the nanoseconds of its time new: a flood of presses costs a
// stat each.
TEST_F(RefreshLoop, PressesReadTheFileOnlyWhenItChanged) {
  standin_.emplace(bus_.start_standin());
  const auto file = home_.config() / "account.json";
  const auto write_in_place = [&](const std::string& enabled, long nanoseconds) {
    std::ofstream{file} << R"({"enabled":)" << enabled << R"(,"instance":")" << server_->instance()
                        << R"(","token":")" << kToken << R"("})";
    const timespec times[2] = {{1000, nanoseconds}, {1000, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  write_in_place("false", 1);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  // With the closes between them, no two opens are merged into one event.
  ASSERT_GE(::inotify_add_watch(opens, file.c_str(), IN_OPEN | IN_CLOSE), 0);
  const auto opened = [opens] {
    int count = 0;
    std::array<char, 4096> events{};
    for (ssize_t got; (got = ::read(opens, events.data(), events.size())) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        count += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  };
  constexpr int kPresses = 20;
  int opened_by_presses = -1;
  slice_ = [&](std::chrono::seconds length, EarlyWake& wake) -> asio::awaitable<SliceEnd> {
    if (const auto why = wake.fired()) co_return *why;
    if (sleeps_.size() == 1) {
      opened();
      // One signal at a time: signals sent together would merge.
      for (int i = 0; i < kPresses; ++i) press_and_wait_for_line();
      co_await wake.wait_until(std::chrono::steady_clock::now() + 500ms);
      opened_by_presses = opened();
      EXPECT_FALSE(wake.fired()) << "switched off: no press is a pass";
      write_in_place("true ", 2);
      press_and_wait_for_line();
      co_await wake.wait_until(std::chrono::steady_clock::now() + 5s);
      if (const auto why = wake.fired()) co_return *why;
    }
    clock_ += length;
    co_return SliceEnd::timer;
  };
  EXPECT_EQ(run_loop(2), 0);
  ::close(opens);
  EXPECT_LE(opened_by_presses, 1) << kPresses << " presses";
  EXPECT_EQ(pass_times_, std::vector<int>{0}) << "the press after the change starts the pass";
}

// A press while a pass runs is none, even long after that pass began.
TEST_F(RefreshLoop, APressDuringAPassDoesNothing) {
  standin_.emplace(bus_.start_standin());
  // The home timeline answers after two seconds, so the pass waits for it.
  serve("api/v1/timelines/home.script", "stall-head?delay=2");
  asio::co_spawn(
      loop_,
      [this]() -> asio::awaitable<void> {
        asio::steady_timer soon{loop_, 300ms};
        co_await soon.async_wait(asio::use_awaitable);
        clock_ += 100s;
        press_refresh();
      },
      asio::detached);
  EXPECT_EQ(run_loop(2), 0);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60}));
  EXPECT_EQ(requests().size(), 1u) << "one pass only";
}

TEST(RefreshSubscription, ARefusedSubscriptionIsSaidOnceAndTheDaemonGoesOn) {
  testing::TempHome home;
  // The name claim's two match rules fit; the third does not.
  testing::BusSetup setup;
  setup.extra_config = R"(<limit name="max_match_rules_per_connection">2</limit>)";
  testing::PrivateBus bus{setup};
  auto standin = bus.start_standin();
  testing::ServerOptions options;
  options.root = home.path() / "www";
  testing::HttpsServer server(options);
  testing::write_text(home.config() / "account.json",
                      R"({"instance": ")" + server.instance() + R"(", "token": "t"})");
  testing::serve_file(options.root, "api/v1/timelines/home", "[]");
  testing::serve_file(options.root, "api/v1/notifications", "[]");
  Instance owner;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  std::size_t slices = 0;
  DaemonHooks hooks{
      .wait_slice = [&slices](std::chrono::seconds, EarlyWake&) -> asio::awaitable<SliceEnd> {
        ++slices;
        co_return SliceEnd::timer;
      },
      .now = [] { return std::chrono::steady_clock::now(); },
      .exe_replaced = [&slices] { return slices > 0; },
      .in_cycle = {},
      .heartbeat_socket = home.path() / "iphb",
  };
  const int status = testing::run_until_done(owner.loop, run_daemon_with(owner, hooks), 20s);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(testing::read_text(home.config() / "vandrelld.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(9));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("gestartet ")) << lines[0];
  EXPECT_TRUE(
      lines[1].starts_with("Aktualisieren nicht abonniert: "
                           "org.freedesktop.DBus.Error.LimitsExceeded: "))
      << lines[1];
  EXPECT_EQ(lines[2], kEndLine);
  EXPECT_EQ(testing::read_json_lines(bus.standin_log()).size(), 0u);
}

}  // namespace
}  // namespace vandrell
