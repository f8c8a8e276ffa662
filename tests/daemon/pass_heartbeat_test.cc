// The poll loop with a stand-in for the phone's heartbeat service
// (support/heartbeat_standin.h) on the daemon's socket path. The daemon's
// clock is the test's: a slice moves it to the moment the service acts
// (its wake-up, its garbage, its hang-up), or by the whole slice when the
// service does nothing, so the passes' times are exact.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/heartbeat_standin.h"
#include "support/poll_fixture.h"
#include "support/process.h"
#include "test_emulator.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;
using Mode = testing::HeartbeatStandin::Mode;
using Windows = std::vector<std::pair<int, int>>;

constexpr const char* kEndLine = "neue Fassung installiert, dieser Dienst endet";

class HeartbeatLoop : public testing::PollLoopTest {
 protected:
  void SetUp() override {
    PollLoopTest::SetUp();
    in_cycle_ = [this] { pass_times_.push_back(seconds_now()); };
    slice_ = [this](std::chrono::seconds length, EarlyWake& wake) -> asio::awaitable<SliceEnd> {
      if (const auto why = wake.fired()) co_return *why;
      const auto action = service_ ? service_->serve() : std::nullopt;
      if (!action) {
        clock_ += length;
        co_return SliceEnd::timer;
      }
      clock_ += action->at;
      // The daemon reads what came beside the slice: a wake-up it takes
      // ends the slice as it reads it, anything else must not.
      if (action->wakes) {
        co_await until_read(wake);
      } else {
        co_await wake.wait_until(std::chrono::steady_clock::now() + 200ms);
      }
      while (!wake.fired() && service_->wake_again()) co_await until_read(wake);
      if (const auto why = wake.fired()) co_return *why;
      clock_ += length - action->at;
      co_return SliceEnd::timer;
    };
  }

  // Until the daemon has read what the service sent (it decides on a
  // wake-up as it reads it), or fired.
  asio::awaitable<void> until_read(EarlyWake& wake) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!service_->all_read() && !wake.fired() && std::chrono::steady_clock::now() < limit) {
      co_await wake.wait_until(std::chrono::steady_clock::now() + 1ms);
    }
  }

  testing::HeartbeatStandin& start_service(Mode mode) {
    return service_.emplace(heartbeat_socket_, mode);
  }
  int seconds_now() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_.time_since_epoch()).count());
  }
  // Every request was 68 bytes of a wait from this process.
  void expect_well_formed() const {
    EXPECT_EQ(service_->stray_bytes(), 0u);
    for (const auto& request : service_->requests()) {
      EXPECT_EQ(request.command, 0);
      EXPECT_EQ(request.pid, ::getpid());
    }
  }

  // When each pass began, in seconds of the daemon's clock.
  std::vector<int> pass_times_;
  std::optional<testing::HeartbeatStandin> service_;
};

// T = ceil(2 * interval / 3). The first wait's slices that end after T ask
// for a wake-up from T on; the pass begins at the service's wake-up, at the
// interval's end at the latest. A slice the service did not end is
// followed by the request that withdraws the wait (0/0).
TEST_F(HeartbeatLoop, ThePassBeginsAtTheSharedWakeUpAfterTwoThirds) {
  const struct {
    int interval;
    Mode mode;
    std::size_t slices;  // through the first slice of the second wait
    int second_pass;
    Windows windows;
  } cases[] = {
      {120, Mode::earliest, 3, 80, {{20, 60}}},
      {120, Mode::latest, 3, 120, {{20, 60}}},
      {120, Mode::never, 3, 120, {{20, 60}, {0, 0}}},
      // A wake-up before the window is not taken: the slice goes on.
      {120, Mode::at_once, 3, 120, {{20, 60}, {0, 0}}},
      {120, Mode::early, 3, 120, {{20, 60}, {0, 0}}},
      // One within the second of slack is, but the pass waits for T.
      {120, Mode::slack, 4, 80, {{20, 60}}},
      {130, Mode::earliest, 3, 87, {{27, 60}}},
      {130, Mode::never, 4, 130, {{27, 60}, {0, 0}, {0, 10}, {0, 0}}},
      {600, Mode::earliest, 8, 400, {{40, 60}}},
      {600, Mode::latest, 8, 420, {{40, 60}}},
      {600, Mode::at_once, 9, 420, {{40, 60}, {0, 0}, {0, 60}}},
      {600,
       Mode::never,
       11,
       600,
       {{40, 60}, {0, 0}, {0, 60}, {0, 0}, {0, 60}, {0, 0}, {0, 60}, {0, 0}}},
  };
  auto standin = bus_.start_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(static_cast<int>(c.mode)));
    std::filesystem::remove(home_.config() / "vandrelld.log");
    set_account({{"interval", c.interval}});
    start_service(c.mode);
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(c.slices), 0);
    EXPECT_EQ(pass_times_, (std::vector<int>{0, c.second_pass}));
    EXPECT_EQ(service_->windows(), c.windows);
    EXPECT_EQ(service_->connections(), 1);
    expect_well_formed();
    EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
    service_.reset();
  }
}

// Whatever the service says, no pass begins sooner than T after the last
// one ended: at 120 s a service that answers at once gets no more passes
// than the timer alone (four in 390 s), one that answers within the slack
// one every 80 s.
TEST_F(HeartbeatLoop, NoPassBeginsBeforeTwoThirdsOfTheIntervalWhateverTheServiceSays) {
  const struct {
    Mode mode;
    std::size_t slices;
    std::vector<int> passes;
  } cases[] = {
      {Mode::at_once, 8, {0, 120, 240, 360}},       {Mode::early, 8, {0, 120, 240, 360}},
      {Mode::eager, 8, {0, 120, 240, 360}},         {Mode::slack, 13, {0, 80, 160, 240, 320}},
      {Mode::earliest, 10, {0, 80, 160, 240, 320}},
  };
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::filesystem::remove(home_.config() / "vandrelld.log");
    auto& service = start_service(c.mode);
    service.eager_wakes = testing::HeartbeatStandin::kEagerWakes - 1;
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(c.slices), 0);
    EXPECT_EQ(pass_times_, c.passes);
    EXPECT_EQ(service_->connections(), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
    service_.reset();
  }
}

// Ten wake-ups before the window in one slice: the service is said once
// and not asked again in that run. Nine are ignored, the service kept.
TEST_F(HeartbeatLoop, TenWakeUpsBeforeTheWindowInOneSliceGiveTheServiceUp) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  for (const int wakes : {9, 10}) {
    SCOPED_TRACE(wakes);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    start_service(Mode::eager).eager_wakes = wakes;
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(5), 0);
    EXPECT_EQ(pass_times_, (std::vector<int>{0, 120, 240}));
    if (wakes < testing::HeartbeatStandin::kEagerWakes) {
      EXPECT_EQ(service_->windows(), (Windows{{20, 60}, {0, 0}, {20, 60}, {0, 0}}));
      EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
    } else {
      EXPECT_EQ(service_->windows(), (Windows{{20, 60}}));
      EXPECT_EQ(log_lines(),
                (std::vector<std::string>{"Herzschlag nicht nutzbar: zu frueh", kEndLine}));
    }
    service_.reset();
  }
}

// A socket that another user made is not the service, however eagerly it
// answers: it is said once, never connected to, and the timer serves.
TEST_F(HeartbeatLoop, ASocketOfAnotherOwnerIsLeftUnused) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  heartbeat_owner_ = ::getuid() + 1;
  start_service(Mode::at_once);
  EXPECT_EQ(run_loop(5), 0);
  EXPECT_EQ(pass_times_, (std::vector<int>{0, 120, 240}));
  EXPECT_EQ(service_->connections(), 0);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "Herzschlag nicht nutzbar: gehoert uid " + std::to_string(::getuid()), kEndLine}));
}

// A service that ends the connection, fails it or answers what is not a
// wake-up is said once and not asked again in that run; the timer serves.
// The slice it broke goes on: the pass never comes before the interval.
TEST_F(HeartbeatLoop, ABrokenServiceIsSaidOnceAndTheTimerServes) {
  const struct {
    Mode mode;
    std::string line;
  } cases[] = {
      {Mode::garbage, "Herzschlag nicht nutzbar: unerwartete Antwort"},
      {Mode::hang_up, "Herzschlag nicht nutzbar: Verbindung beendet"},
      {Mode::reset, "Herzschlag nicht nutzbar: Connection reset by peer"},
  };
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    start_service(c.mode);
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    EXPECT_EQ(run_loop(5), 0);
    EXPECT_EQ(pass_times_, (std::vector<int>{0, 120, 240}));
    EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 60, 60, 60}));
    EXPECT_EQ(service_->windows(), (Windows{{20, 60}}));
    EXPECT_EQ(service_->connections(), 1);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{c.line, kEndLine}));
    service_.reset();
  }
}

// Without a service (no socket, or nobody listening on the path) the
// waits are exactly as they always were, silently; the next wait tries
// again and finds a service that has come.
TEST_F(HeartbeatLoop, WithoutTheServiceNothingChangesAndTheNextWaitTriesAgain) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 130}});
  for (const bool file_in_the_way : {false, true}) {
    SCOPED_TRACE(file_in_the_way ? "a file at the path" : "no socket");
    std::filesystem::remove(home_.config() / "vandrelld.log");
    if (file_in_the_way) testing::write_text(heartbeat_socket_, "");
    pass_times_.clear();
    sleeps_.clear();
    clock_ = {};
    in_cycle_ = [this] {
      pass_times_.push_back(seconds_now());
      if (pass_times_.size() == 2) {
        std::filesystem::remove(heartbeat_socket_);
        start_service(Mode::earliest);
      }
    };
    EXPECT_EQ(run_loop(6), 0);
    EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 10, 60, 60, 60}));
    EXPECT_EQ(pass_times_, (std::vector<int>{0, 130, 130 + 87}));
    EXPECT_EQ(service_->windows(), (Windows{{27, 60}}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
    service_.reset();
  }
}

TEST_F(HeartbeatLoop, ThePausesWhileSwitchedOffDoNotUseIt) {
  set_account({{"enabled", false}});
  start_service(Mode::earliest);
  EXPECT_EQ(run_loop(3), 0);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 60}));
  EXPECT_EQ(service_->connections(), 0);
}

// Inside the private mount namespace of the next test only: the service
// listens at the phone's own path, which the daemon's real hooks name.
class HeartbeatInNamespace : public HeartbeatLoop {
 protected:
  void SetUp() override {
    if (::getenv("VANDRELL_IPHB_NAMESPACE") == nullptr) {
      GTEST_SKIP() << "runs inside HeartbeatNamespace.TheDaemonFindsTheServiceAtThePhonesPath";
    }
    HeartbeatLoop::SetUp();
  }
};

TEST_F(HeartbeatInNamespace, AtThePhonesPath) {
  heartbeat_socket_ = real_hooks().heartbeat_socket;
  ASSERT_EQ(heartbeat_socket_, "/dev/shm/iphb");
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  start_service(Mode::earliest);
  EXPECT_EQ(run_loop(3), 0);
  EXPECT_EQ(pass_times_, (std::vector<int>{0, 80}));
  EXPECT_EQ(service_->windows(), (Windows{{20, 60}}));
}

// The test above in a mount namespace of its own with a tmpfs on
// /dev/shm, so that nothing of this machine's /dev/shm is touched.
TEST(HeartbeatNamespace, TheDaemonFindsTheServiceAtThePhonesPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  // This test program again, through the emulator in a cross build.
  std::vector<std::string> args = {
      "unshare",
      "--mount",
      "--propagation",
      "private",
      "sh",
      "-c",
      "mount -t tmpfs -o size=64k tmpfs /dev/shm || exit 77\n"
      "exec \"$@\" --gtest_filter=HeartbeatInNamespace.AtThePhonesPath",
      "sh"};
  args.insert(args.end(), kTestEmulator.begin(), kTestEmulator.end());
  args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  const auto run = testing::run_process(args, {"VANDRELL_IPHB_NAMESPACE=1"});
  if (run.status == 77 || run.out.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no private mount namespace here: " << run.out;
  }
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vandrell
