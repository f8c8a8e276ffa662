// The poll loop against a real private bus with the feed stand-in and a
// real loopback TLS server serving a sample instance from files. Sleeping
// is injected, so whole sequences of passes run in milliseconds.
#include <gtest/gtest.h>
#include <utime.h>

#include <asio/thread_pool.hpp>

#include "bilder/cache.h"
#include "daemon/daemon.h"
#include "mastodon/rest.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/private_bus.h"
#include "support/served_instance.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::write_text;

Json status(const std::string& id, const std::string& name, const std::string& avatar = "") {
  return Json{{"id", id},
              {"content", "<p>Text " + id + "</p>"},
              {"created_at", "2026-12-15T08:00:00.000Z"},
              {"account", {{"acct", name}, {"display_name", name}, {"avatar", avatar}}}};
}

class PollLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ServerOptions options;
    options.root = root_;
    server_.emplace(options);
    auto bus = testing::run_until_done(loop_, connect_bus(loop_, bus_.address()));
    ASSERT_TRUE(bus.ok()) << error_chain(bus.error());
    bus_connection_.emplace(std::move(bus).value());
    auto client = make_client(testing::curl_global(), loop_);
    ASSERT_TRUE(client.ok());
    client_.emplace(std::move(client).value());
    set_account();
    serve_home(Json::array());
    serve_notifications(Json::array());
  }

  // account.json with the local instance and a token, plus `members`.
  void set_account(const Json& members = Json::object()) {
    Json account = {{"instance", server_->instance()}, {"token", "geheim"}};
    account.update(members);
    write_text(home_.config() / "account.json", account.dump());
  }
  void serve(const std::string& path, const std::string& body, int status = 200) {
    testing::serve_file(root_, path, body, status);
  }
  void serve_home(const Json& list, int code = 200) {
    serve("api/v1/timelines/home", list.dump(), code);
  }
  void serve_notifications(const Json& list, int code = 200) {
    serve("api/v1/notifications", list.dump(), code);
  }

  // Runs the loop; `on_sleep(n, seconds)` is called at the n-th sleep
  // (from 1); the executable counts as replaced from sleep `last` on.
  int run_loop(std::size_t last, std::function<void(std::size_t)> on_sleep = {}) {
    DaemonHooks hooks{
        .sleep = [this, on_sleep](std::chrono::seconds d) -> asio::awaitable<void> {
          sleeps_.push_back(d.count());
          if (on_sleep) on_sleep(sleeps_.size());
          co_return;
        },
        .exe_replaced = [this, last] { return sleeps_.size() >= last; },
    };
    Daemon daemon{*bus_connection_, *client_, workers_, hooks};
    return testing::run_until_done(loop_, daemon.poll_loop(), std::chrono::seconds(60));
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(home_.config() / "vandrelld.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(9));
    return lines;
  }
  std::vector<std::string> requests() {
    auto log = testing::run_until_done(loop_, get_json(*client_, server_->url("/_/log"), {}));
    EXPECT_TRUE(log.ok());
    std::vector<std::string> paths;
    for (const Json& path : *log) paths.push_back(path.get<std::string>());
    return paths;
  }
  std::vector<Json> posted() const { return testing::read_json_lines(bus_.standin_log()); }
  AccountFile account() const { return load_account(); }

  testing::TempHome home_;
  std::filesystem::path root_ = home_.path() / "www";
  testing::PrivateBus bus_;
  std::optional<testing::HttpsServer> server_;
  asio::io_context loop_;
  asio::thread_pool workers_{1};
  std::optional<BusConnection> bus_connection_;
  std::optional<HttpsClient> client_;
  std::vector<std::int64_t> sleeps_;
};

TEST_F(PollLoopTest, FirstPassPostsOldestFirstAndMovesTheMarkers) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("103", "c"), status("102", "b"), status("101", "a")}));
  serve_notifications(Json::array({
      {{"id", "n3"}, {"type", "mention"}, {"status", status("201", "m")}},
      {{"id", "n2"}, {"type", "follow"}},
      {{"id", "n1"}, {"type", "poll"}, {"status", status("202", "p")}},
      {{"id", "n0"}, {"type", "favourite"}, {"status", nullptr}},
  }));

  EXPECT_EQ(run_loop(1), 0);

  std::vector<std::string> order;
  for (const Json& line : posted()) {
    order.push_back(line["item"]["title"].get<std::string>() + "/" +
                    line["item"]["footer"].get<std::string>());
    EXPECT_EQ(line["item"]["sourceName"], "vandrell");
    EXPECT_EQ(line["item"]["sourceDisplayName"], "Mastodon");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a/Mastodon", "b/Mastodon", "c/Mastodon", "p/poll",
                                             "m/Erwaehnung"}));
  EXPECT_EQ(account().last_home(), "103");
  EXPECT_EQ(account().last_notification(), "n3");
  EXPECT_EQ(requests(), (std::vector<std::string>{"/api/v1/timelines/home?limit=20",
                                                  "/api/v1/notifications?limit=20"}));
  EXPECT_EQ(sleeps_, std::vector<std::int64_t>{60});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});
}

TEST_F(PollLoopTest, MarkersGoWithTheRequestsAndEmptyAnswersKeepThem) {
  auto standin = bus_.start_standin();
  set_account({{"last_home", "12345"}, {"last_notification", "77"}, {"extra", {1, 2}}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{"/api/v1/timelines/home?limit=20&since_id=12345",
                                                  "/api/v1/notifications?limit=20&since_id=77"}));
  EXPECT_TRUE(posted().empty());
  // Saved even though nothing changed: the written form, other members kept.
  const std::string text = read_text(home_.config() / "account.json");
  EXPECT_NE(text.find("\"extra\": [\n    1,\n    2\n  ],"), std::string::npos) << text;
  EXPECT_EQ(account().last_home(), "12345");
  EXPECT_EQ(account().last_notification(), "77");
}

TEST_F(PollLoopTest, IdsAsNumbersAndMissingIds) {
  auto standin = bus_.start_standin();
  set_account({{"last_home", "5"}, {"last_notification", "6"}});
  serve_home(Json::parse(R"([{"id": 110}, {"id": "109"}])"));
  serve_notifications(Json::parse(R"([{"type": "mention"}, {"id": "8"}])"));
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(account().last_home(), "110");
  EXPECT_EQ(account().last_notification(), "") << "first element without id";
  EXPECT_EQ(posted().size(), 2u);
}

TEST_F(PollLoopTest, IntervalIsSlicedAndTheAccountReReadAfterEachSlice) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 130}});
  EXPECT_EQ(run_loop(4), 0);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 10, 60}));
  EXPECT_EQ(requests().size(), 4u) << "two passes";
}

TEST_F(PollLoopTest, SwitchingOffDuringAWaitEndsItAndIsLoggedOnce) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 600}});
  const int status = run_loop(5, [this](std::size_t n) {
    if (n == 2) set_account({{"enabled", false}});
    if (n == 4) set_account({{"interval", 600}});
  });
  EXPECT_EQ(status, 0);
  // 2 slices of the wait, then two 60-second pauses, then polling again.
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 60, 60, 60}));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"abgeschaltet, es wird nichts geholt", "wieder eingeschaltet",
                                      "neue Fassung installiert, dieser Dienst endet"}));
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(PollLoopTest, RemovingTheTokenWaitsWithoutFetching) {
  auto standin = bus_.start_standin();
  set_account({{"token", ""}});
  run_loop(3, [this](std::size_t n) {
    if (n == 2) set_account();
  });
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"kein Konto eingerichtet, warte",
                                      "neue Fassung installiert, dieser Dienst endet"}));
  EXPECT_EQ(requests().size(), 2u) << "only the pass after the token came back";

  std::filesystem::remove(home_.config() / "account.json");
  sleeps_.clear();
  run_loop(1);
  EXPECT_EQ(sleeps_, std::vector<std::int64_t>{60}) << "a missing file is no account";
}

TEST_F(PollLoopTest, AFailedNotificationRequestSavesNothing) {
  auto standin = bus_.start_standin();
  set_account({{"last_home", "1"}, {"last_notification", "2"}});
  serve_home(Json::array({status("3", "a")}));
  serve_notifications(Json{{"error", "Die Instanz macht Pause"}}, 503);
  std::filesystem::create_directories(cache_dir());
  write_text(cache_dir() / "big", std::string(kCacheLimitBytes + 1, 'x'));

  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(posted().size(), 1u) << "home items are posted before the failure";
  EXPECT_EQ(account().last_home(), "1");
  EXPECT_EQ(account().last_notification(), "2");
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "big")) << "no pruning after a failure";
  EXPECT_EQ(log_lines().front(), "mastodon: 503: Die Instanz macht Pause");
}

TEST_F(PollLoopTest, AFailedPostIsLoggedAndTheMarkerMovesPastIt) {
  // No stand-in: nobody owns the event feed's name.
  serve_home(Json::array({status("41", "a")}));
  EXPECT_EQ(run_loop(1), 0);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("Beitrag ausgelassen (41): org.freedesktop.DBus.Error.ServiceUnknown"))
      << lines[0];
  EXPECT_EQ(account().last_home(), "41");
}

TEST_F(PollLoopTest, AFailedMarkerSaveIsRetriedByTheNextPass) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  // A directory where the temporary file goes: the save fails, even for root.
  std::filesystem::create_directories(home_.config() / "account.json.new" / "x");
  set_account({{"interval", 120}});
  run_loop(3, [this](std::size_t n) {
    if (n == 1) std::filesystem::remove_all(home_.config() / "account.json.new");
  });
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Marken nicht gesichert: ")) << lines[0];
  EXPECT_EQ(account().last_home(), "9");
  EXPECT_EQ(posted().size(), 2u) << "the item of the unsaved pass comes again";
}

TEST_F(PollLoopTest, WithBothListsOffNothingIsFetchedButTheCacheIsPruned) {
  auto standin = bus_.start_standin();
  set_account({{"home", false}, {"mentions", false}, {"last_home", "h"}});
  std::filesystem::create_directories(cache_dir() / "sub");
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 7; ++i) {
    const auto file = cache_dir() / ("f" + std::to_string(i));
    write_text(file, mib);
    const utimbuf times{1000 + i, 1000 + i};
    ::utime(file.c_str(), &times);
  }
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "f0"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "f1"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "sub"));
  EXPECT_EQ(account().last_home(), "h");
  EXPECT_EQ(account().last_notification(), "");
}

TEST_F(PollLoopTest, OnePassDownloadsAtMostTwentyPictures) {
  auto standin = bus_.start_standin();
  std::filesystem::create_directories(root_ / "a");
  Json list = Json::array();
  for (int i = 0; i < 25; ++i) {
    const std::string name = "a/" + std::to_string(i) + ".png";
    write_text(root_ / name, "png " + std::to_string(i));
    list.push_back(status(std::to_string(100 - i), "u", server_->url("/" + name)));
  }
  serve_home(list);
  EXPECT_EQ(run_loop(1), 0);
  std::size_t cached = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache_dir())) {
    cached += entry.path().extension() == ".png";
  }
  EXPECT_EQ(cached, 20u);
  std::size_t with_avatar = 0;
  for (const Json& line : posted())
    with_avatar += line["item"]["icon"] != "icon-m-content-description";
  EXPECT_EQ(with_avatar, 20u);

  // Pictures off: no downloads at all, cached ones no longer shown.
  set_account({{"images", false}, {"avatars", false}});
  sleeps_.clear();
  const auto before = requests().size();
  run_loop(1);
  EXPECT_EQ(requests().size(), before + 2);
}

}  // namespace
}  // namespace vandrell
