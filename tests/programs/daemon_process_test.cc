// The built vandrelld as a process: a private bus with the feed stand-in,
// the sample instance on a loopback TLS server, a temporary HOME.
#include <gtest/gtest.h>

#include <thread>

#include "account/account.h"
#include "support/https_server.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;
using testing::read_text;

std::vector<std::string> log_messages(const testing::TempHome& home) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(home.config() / "vandrelld.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(9));
  return lines;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(DaemonProcess, WithoutABusItEndsWithStatusOne) {
  testing::TempHome home;
  const auto run = testing::run_process({testing::vandrelld_path()},
                                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const auto lines = log_messages(home);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("kein Sitzungsbus: ")) << lines[0];
}

// One long story, since the last chapter waits a real minute: a first
// start posts the sample instance, a second start ends at once, and the
// first ends itself when its executable is replaced.
TEST(DaemonProcess, PostsOnceAndEndsWhenReplaced) {
  testing::TempHome home;
  testing::PrivateBus bus;
  auto standin = bus.start_standin();
  testing::ServerOptions options;
  options.root = home.path() / "www";
  options.token = "t";
  testing::HttpsServer server(options);
  ASSERT_EQ(testing::run_process({"python3", testing::source_path("tools/demo_instance.py"),
                                  "--root", options.root.string(), "--base", server.url("")})
                .status,
            0);
  testing::write_text(home.config() / "account.json",
                      R"({"instance": ")" + server.instance() + R"(", "token": "t"})");

  // The daemon runs from a copy, which the test can replace.
  const auto exe = home.path() / "vandrelld";
  std::filesystem::copy_file(testing::vandrelld_path(), exe);
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
  auto first = testing::ChildProcess::spawn({exe.string()}, home.path() / "first.out", env);

  ASSERT_TRUE(wait_until([&] { return load_account().last_notification() == "501"; }, 30s));
  const auto items = testing::read_json_lines(bus.standin_log());
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items.front()["item"]["title"], "Ville");
  EXPECT_EQ(items.back()["item"]["footer"], "Erwaehnung");
  EXPECT_EQ(load_account().last_home(), "1105");
  EXPECT_TRUE(log_messages(home).at(0).starts_with("gestartet "));
  EXPECT_TRUE(log_messages(home).at(0).ends_with(" als uid " + std::to_string(::getuid())));

  const auto second = testing::run_process({exe.string()}, env);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(log_messages(home).back(), "laeuft bereits, dieser Start endet hier");
  EXPECT_EQ(first.wait(0ms), std::nullopt) << "the first daemon goes on";

  const auto fresh = home.path() / "vandrelld.new";
  std::filesystem::copy_file(exe, fresh);
  std::filesystem::rename(fresh, exe);
  EXPECT_EQ(first.wait(65s), std::optional<int>(0));
  EXPECT_EQ(log_messages(home).back(), "neue Fassung installiert, dieser Dienst endet");
  EXPECT_EQ(testing::read_json_lines(bus.standin_log()).size(), 8u) << "nothing posted twice";
}

}  // namespace
}  // namespace vandrell
