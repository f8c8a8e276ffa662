// The poll loop's test fixture: a real private bus (the feed stand-in is
// started by each test), a real loopback TLS server serving a sample
// instance from files under the temporary home, and injected sleeping, so
// whole sequences of passes run in milliseconds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

#include "daemon/daemon.h"
#include "mastodon/rest.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/private_bus.h"
#include "support/served_instance.h"
#include "support/served_lists.h"
#include "support/temp_home.h"

namespace vandrell::testing {

class PollLoopTest : public ::testing::Test {
 protected:
  // The account's token, which the instance checks on every API request.
  static constexpr std::string_view kToken = "geheim";
  explicit PollLoopTest(const BusSetup& bus = {}) : bus_(bus) {}

  void SetUp() override {
    server_.emplace(instance_options());
    auto bus = run_until_done(loop_, connect_bus(loop_, bus_.address()));
    ASSERT_TRUE(bus.ok()) << error_chain(bus.error());
    bus_connection_.emplace(std::move(bus).value());
    auto client = make_client(testing::curl_global(), loop_);
    ASSERT_TRUE(client.ok());
    client_.emplace(std::move(client).value());
    set_account();
    serve_home(Json::array());
    serve_notifications(Json::array());
  }

  // The sample instance under root_, refusing requests without kToken.
  ServerOptions instance_options() const {
    return ServerOptions::serving(root_, std::string{kToken});
  }
  // account.json with the local instance and kToken, plus `members`.
  void set_account(const Json& members = Json::object()) {
    Json account = {{"instance", server_->instance()}, {"token", std::string{kToken}}};
    account.update(members);
    write_text(home_.config() / "account.json", account.dump());
  }
  void serve(const std::string& path, const std::string& body, int status = 200) {
    serve_file(root_, path, body, status);
  }
  void serve_home(const Json& list, int code = 200) {
    serve("api/v1/timelines/home", list.dump(), code);
  }
  void serve_notifications(const Json& list, int code = 200) {
    serve("api/v1/notifications", list.dump(), code);
  }
  // `list` (newest first) as a whole Mastodon list: each request gets the
  // page its query asks for, sent oldest first when `oldest_first`.
  void serve_list(const std::string& path, const Json& list, bool oldest_first = false) {
    serve(path, list.dump());
    write_text(root_ / (path + ".list"), "");
    if (oldest_first) write_text(root_ / (path + ".oldest-first"), "");
  }
  // An answer for exactly this query ("limit=20&min_id=5").
  void serve_query(const std::string& path, const std::string& query, const std::string& body,
                   int code = 200) {
    serve(path + "@" + query, body, code);
  }

  // Runs the daemon (its Refresh subscription, then the loop); `on_sleep(n)`
  // is called at the n-th slice of a wait or pause (from 1); the
  // executable counts as replaced from slice `last` on. A slice ends at
  // once by its timer and moves clock_ on by its length, unless slice_
  // says otherwise.
  int run_loop(std::size_t last, std::function<void(std::size_t)> on_sleep = {}) {
    DaemonHooks hooks{
        .wait_slice = [this, on_sleep](std::chrono::seconds d,
                                       EarlyWake& wake) -> asio::awaitable<SliceEnd> {
          sleeps_.push_back(d.count());
          if (on_sleep) on_sleep(sleeps_.size());
          if (const auto why = wake.fired()) co_return *why;
          if (slice_) {
            const SliceEnd end = co_await slice_(d, wake);
            co_return end;
          }
          clock_ += d;
          co_return SliceEnd::timer;
        },
        .now = [this] { return clock_; },
        .exe_replaced = [this, last] { return sleeps_.size() >= last; },
        .in_cycle = in_cycle_,
        .in_save = in_save_,
        .lock_wait = lock_wait_,
        .heartbeat_socket = heartbeat_socket_,
        .heartbeat_owner = heartbeat_owner_,
    };
    Daemon daemon{*bus_connection_, *client_, workers_, hooks};
    auto run = [&daemon]() -> asio::awaitable<int> {
      co_await daemon.listen_for_refresh();
      const int status = co_await daemon.poll_loop();
      co_return status;
    };
    return run_until_done(loop_, run(), std::chrono::seconds(60));
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(home_.config() / "vandrelld.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(9));
    return lines;
  }
  std::vector<std::string> requests() {
    auto log = run_until_done(loop_, get_json(*client_, server_->url("/_/log"), {}));
    EXPECT_TRUE(log.ok());
    std::vector<std::string> paths;
    for (const Json& path : *log) paths.push_back(path.get<std::string>());
    return paths;
  }
  // The TLS connections the server saw, oldest first (not the one asking).
  std::vector<Json> handshakes() {
    auto list = run_until_done(loop_, get_json(*client_, server_->url("/_/handshakes"), {}));
    EXPECT_TRUE(list.ok());
    return list ? list->get<std::vector<Json>>() : std::vector<Json>{};
  }
  // [path, Authorization or null] of every request so far.
  Json auth_log() {
    auto log = run_until_done(loop_, get_json(*client_, server_->url("/_/auth-log"), {}));
    EXPECT_TRUE(log.ok());
    return log.ok() ? *log : Json::array();
  }
  std::vector<Json> posted() const { return read_json_lines(bus_.standin_log()); }
  AccountFile account() const { return load_account(); }
  // The daemon's state file, and a start without it.
  std::filesystem::path state_path() const { return home_.config() / "gepostet.json"; }
  Json state_file() const { return Json::parse(read_text(state_path())); }
  void forget_state() const { std::filesystem::remove(state_path()); }

  TempHome home_;
  std::filesystem::path root_ = home_.path() / "www";
  PrivateBus bus_;
  std::optional<HttpsServer> server_;
  asio::io_context loop_;
  asio::thread_pool workers_{1};
  std::optional<BusConnection> bus_connection_;
  std::optional<HttpsClient> client_;
  // The length of every slice, in seconds.
  std::vector<std::int64_t> sleeps_;
  // The daemon's monotonic clock; only the slices move it.
  std::chrono::steady_clock::time_point clock_{};
  // A slice of the test's own, which moves clock_ itself.
  std::function<asio::awaitable<SliceEnd>(std::chrono::seconds, EarlyWake&)> slice_;
  // No heartbeat service unless a test puts one there.
  std::filesystem::path heartbeat_socket_ = home_.path() / "iphb";
  // Whose socket the daemon takes for the service's: this test's.
  uid_t heartbeat_owner_ = ::getuid();
  // Called inside every fetch cycle; tests make a cycle throw with it.
  std::function<void()> in_cycle_;
  // Called in the marker save between its read and its write, under the lock.
  std::function<void()> in_save_;
  std::chrono::milliseconds lock_wait_ = kLockWait;
};

}  // namespace vandrell::testing
