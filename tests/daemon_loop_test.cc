// The poll loop against a real private bus with the feed stand-in and a
// real loopback TLS server serving a sample instance from files.
#include <gtest/gtest.h>
#include <utime.h>

#include "bilder/cache.h"
#include "support/poll_fixture.h"

namespace vandrell {
namespace {

using testing::PollLoopTest;
using testing::read_text;
using testing::status;
using testing::write_text;

// Both answers are served newest first, as the ids show, and each list is posted in reverse. The
// whole home list goes out before any notification, so "p" and "m" come last, p first because n1
// is older than n3.
TEST_F(PollLoopTest, FirstPassPostsOldestFirstAndMovesTheMarkers) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("103", "c"), status("102", "b"), status("101", "a")}));
  // Of these four only the mention and the poll become items. The follow and the favourite without
  // a status are passed over without a log line.
  serve_notifications(Json::array({
      {{"id", "n3"}, {"type", "mention"}, {"status", status("201", "m")}},
      {{"id", "n2"}, {"type", "follow"}},
      {{"id", "n1"}, {"type", "poll"}, {"status", status("202", "p")}},
      {{"id", "n0"}, {"type", "favourite"}, {"status", nullptr}},
  }));

  // The argument is the number of wait slices after which the loop ends. One slice means exactly
  // one pass here, since the pass runs before the wait.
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
  // A marker is the id of the first entry in the answer, not of the last item posted: home ends
  // with "c" and 103, while the notifications are marked n3.
  EXPECT_EQ(account().last_home(), "103");
  EXPECT_EQ(account().last_notification(), "n3");
  // Without stored markers the requests carry no since_id.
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
  // A numeric id is stored as text, so 110 becomes "110". The first entry decides, and the second,
  // 109, leaves the marker alone.
  serve_home(Json::parse(R"([{"id": 110}, {"id": "109"}])"));
  // The first entry has no id, so the marker becomes empty. Neither the old "6" nor the "8" of the
  // second entry is used in its place.
  serve_notifications(Json::parse(R"([{"type": "mention"}, {"id": "8"}])"));
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(account().last_home(), "110");
  EXPECT_EQ(account().last_notification(), "") << "first element without id";
  EXPECT_EQ(posted().size(), 2u);
}

TEST_F(PollLoopTest, IntervalIsSlicedAndTheAccountReReadAfterEachSlice) {
  auto standin = bus_.start_standin();
  // 130 seconds are cut into 60 + 60 + 10. The fourth slice already belongs to the wait after the
  // second pass, and two passes of two requests each make the four requests below.
  set_account({{"interval", 130}});
  EXPECT_EQ(run_loop(4), 0);
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 10, 60}));
  EXPECT_EQ(requests().size(), 4u) << "two passes";
}

TEST_F(PollLoopTest, SwitchingOffDuringAWaitEndsItAndIsLoggedOnce) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 600}});
  // The callback gets the slice number, counted from 1. Switching off in slice 2 drops the
  // remaining 480 seconds of the wait. Slices 3 and 4 are pauses, and the change in slice 4 brings
  // a pass before slice 5.
  const int status = run_loop(5, [this](std::size_t n) {
    if (n == 2) set_account({{"enabled", false}});
    // Leaving out "enabled" is enough to switch polling on again, as the settings of the earlier
    // call do not carry over.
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
  // The missing account is logged once although two pauses pass, and the token's return adds no
  // line, unlike switching polling back on.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"kein Konto eingerichtet, warte",
                                      "neue Fassung installiert, dieser Dienst endet"}));
  EXPECT_EQ(requests().size(), 2u) << "only the pass after the token came back";

  std::filesystem::remove(home_.config() / "account.json");
  // The recorded slices add up over several runs, so they are cleared to leave just those of the
  // next one.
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
  // One byte over the limit, so a pruning pass would have to remove this file. That it survives
  // shows that pruning was skipped.
  write_text(cache_dir() / "big", std::string(kCacheLimitBytes + 1, 'x'));

  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(posted().size(), 1u) << "home items are posted before the failure";
  // The home list succeeded, yet its marker stays at 1 and not 3: both markers are saved together,
  // only after both lists have been handled.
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
  // The failed item is given up, not queued: with the marker at 41, the next request asks only for
  // what came after it.
  EXPECT_EQ(account().last_home(), "41");
}

TEST_F(PollLoopTest, AFailedMarkerSaveIsRetriedByTheNextPass) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  // A directory where the temporary file goes: the save fails, even for root.
  std::filesystem::create_directories(home_.config() / "account.json.new" / "x");
  // 120 seconds are two slices, so the second pass runs before slice 3. The obstacle is gone since
  // slice 1, and that pass can save.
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
  // Seven files of 1 MiB stand against a limit of 6 MiB. Removing the oldest, f0, leaves exactly
  // the limit, so f1 must stay.
  for (int i = 0; i < 7; ++i) {
    const auto file = cache_dir() / ("f" + std::to_string(i));
    write_text(file, mib);
    // Explicit times one second apart fix the order of age, which files written in quick
    // succession might not show.
    const utimbuf times{1000 + i, 1000 + i};
    ::utime(file.c_str(), &times);
  }
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "f0"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "f1"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "sub"));
  // A list that is switched off keeps its stored marker.
  EXPECT_EQ(account().last_home(), "h");
  EXPECT_EQ(account().last_notification(), "");
}

TEST_F(PollLoopTest, OnePassDownloadsAtMostTwentyPictures) {
  auto standin = bus_.start_standin();
  std::filesystem::create_directories(root_ / "a");
  Json list = Json::array();
  // 25 different picture addresses, five more than one pass may download, so the limit is what
  // stops the count at 20.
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
  // The request record also runs on from the first pass, so only the difference counts: the two
  // list requests and none for a picture.
  const auto before = requests().size();
  run_loop(1);
  EXPECT_EQ(requests().size(), before + 2);
}

}  // namespace
}  // namespace vandrell
