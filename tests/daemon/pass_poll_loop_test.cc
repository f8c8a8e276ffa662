// The poll loop against a real private bus with the feed stand-in and a
// real loopback TLS server serving a sample instance from files.
#include <gtest/gtest.h>
#include <utime.h>

#include <set>

#include "bilder/cache.h"
#include "daemon/compose.h"
#include "support/poll_fixture.h"
#include "support/sockets.h"

namespace vandrell {
namespace {

using testing::PollLoopTest;
using testing::read_text;
using testing::ServerOptions;
using testing::status;
using testing::write_text;

// Both lists are served newest first and each is posted reversed, home before notifications. Of
// the notifications only n3 and n1 become posts: n2 carries no status and the status of n0 is
// null. The notification marker still comes from the top entry of the answer, whether or not the
// entries below it were posted.
TEST_F(PollLoopTest, FirstPassPostsOldestFirstAndMovesTheMarkers) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("103", "c"), status("102", "b"), status("101", "a")}));
  serve_notifications(Json::array({
      {{"id", "n3"}, {"type", "mention"}, {"status", status("201", "m")}},
      {{"id", "n2"}, {"type", "follow"}},
      {{"id", "n1"}, {"type", "poll"}, {"status", status("202", "p")}},
      {{"id", "n0"}, {"type", "favourite"}, {"status", nullptr}},
  }));

  // The argument is the number of sleeps the loop gets, not the number of passes. After the last
  // one the loop ends with status 0 and logs that a new version was installed, which is why that
  // line closes the expected logs.
  EXPECT_EQ(run_loop(1), 0);

  std::vector<std::string> order;
  for (const Json& line : posted()) {
    order.push_back(line["item"]["title"].get<std::string>() + "/" +
                    line["item"]["footer"].get<std::string>());
    EXPECT_EQ(line["item"]["sourceName"], "vandrell");
    EXPECT_EQ(line["item"]["sourceDisplayName"], "Mastodon");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a/Mastodon", "b/Mastodon", "c/Mastodon",
                                             "p/Umfrage beendet", "m/Erwaehnung"}));
  EXPECT_EQ(account().last_home(), "103");
  EXPECT_EQ(account().last_notification(), "n3");
  // A fresh account has no markers, so neither request carries a since_id.
  EXPECT_EQ(requests(), (std::vector<std::string>{"/api/v1/timelines/home?limit=20",
                                                  testing::notifications_request()}));
  // Each entry pairs a request path with its Authorization header, so this shows that both list
  // requests carried the token.
  auto seen = testing::run_until_done(loop_, get_json(*client_, server_->url("/_/auth-log"), {}));
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, Json::array({Json::array({"/api/v1/timelines/home?limit=20", "Bearer geheim"}),
                                Json::array({testing::notifications_request(), "Bearer geheim"})}));
  EXPECT_EQ(sleeps_, std::vector<std::int64_t>{60});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});
}

TEST_F(PollLoopTest, MarkersGoWithTheRequestsAndEmptyAnswersKeepThem) {
  auto standin = bus_.start_standin();
  // The member "extra" means nothing to the loop. It is there to show that a save writes back
  // members it does not use.
  set_account({{"last_home", "12345"}, {"last_notification", "77"}, {"extra", {1, 2}}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{"/api/v1/timelines/home?limit=20&since_id=12345",
                                                  testing::notifications_request("&since_id=77")}));
  EXPECT_TRUE(posted().empty());
  // Saved even though nothing changed: the written form, other members kept.
  const std::string text = read_text(home_.config() / "account.json");
  // The search text pins the layout too: two spaces per level and one array element per line. The
  // closing comma shows that another member follows.
  EXPECT_NE(text.find("\"extra\": [\n    1,\n    2\n  ],"), std::string::npos) << text;
  EXPECT_EQ(account().last_home(), "12345");
  EXPECT_EQ(account().last_notification(), "77");
}

TEST_F(PollLoopTest, IdsAsNumbersAndMissingIds) {
  auto standin = bus_.start_standin();
  set_account({{"last_home", "5"}, {"last_notification", "6"}});
  // The top id is a JSON number, and the marker must come out as the string "110", because markers
  // are stored and sent as text.
  serve_home(Json::parse(R"([{"id": 110}, {"id": "109"}])"));
  serve_notifications(Json::parse(R"([{"type": "mention"}, {"id": "8"}])"));
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(account().last_home(), "110");
  EXPECT_EQ(account().last_notification(), "8") << "the first element with an id";
  // Both home entries are posted although they hold nothing but an id. The notifications add
  // nothing, as neither of them has a status.
  EXPECT_EQ(posted().size(), 2u);
}

// A marker must always form the next request: an entry whose id could not
// (or an empty one, which would post the whole page again) is skipped,
// silently, and the marker stays.
TEST_F(PollLoopTest, OnlyIdsThatCanFormARequestBecomeMarkers) {
  auto standin = bus_.start_standin();
  // Each case starts from the marker "alt" in both lists, so a result of "alt" means that the id
  // was refused.
  struct Case {
    Json first;  // the answer's only entry
    bool notifications;
    std::string marker;
  };
  // 64 characters is the longest id that becomes a marker; the case with 65 digits below sits just
  // past the edge and is refused.
  const std::string longest(64, '9');
  const std::vector<Case> cases = {
      {{{"id", "Ab_9-z"}}, false, "Ab_9-z"},
      {{{"id", longest}}, false, longest},
      {{{"id", 110}}, false, "110"},
      {{{"id", "12 34"}}, false, "alt"},
      {{{"id", "a\nb"}}, false, "alt"},
      {{{"id", "9&x=1"}}, false, "alt"},
      {{{"id", std::string(65, '1')}}, false, "alt"},
      {{{"id", ""}}, false, "alt"},
      {{{"content", "ohne id"}}, false, "alt"},
      {{{"id", 1.5}}, false, "alt"},
      {{{"id", "n 1"}, {"type", "follow"}}, true, "alt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.dump());
    // Without removing the log, the lines of earlier cases would still be there and the exact
    // comparison below would fail from the second case on.
    std::filesystem::remove(home_.config() / "vandrelld.log");
    set_account({{"last_home", "alt"}, {"last_notification", "alt"}});
    // The list that is not under test answers with an empty array, so it cannot move its own
    // marker or add a post.
    serve_home(c.notifications ? Json::array() : Json::array({c.first}));
    serve_notifications(c.notifications ? Json::array({c.first}) : Json::array());
    EXPECT_EQ(run_loop(1), 0);
    sleeps_.clear();
    EXPECT_EQ(c.notifications ? account().last_notification() : account().last_home(), c.marker);
    // Only the closing line may appear. Any message about a refused id would make this comparison
    // fail.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});
  }
}

// The id rules apply to what a server answers, not to what the account file already holds. Such a
// marker is sent as it stands, encoded byte by byte: the space becomes %20, the ampersand %26, and
// the umlaut its two UTF-8 bytes %C3%A4. A bare ampersand would start a new query parameter.
TEST_F(PollLoopTest, AStoredMarkerIsSentPercentEncoded) {
  auto standin = bus_.start_standin();
  set_account({{"last_home", "a b&c"}, {"last_notification", "\u00e4/1"}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"/api/v1/timelines/home?limit=20&since_id=a%20b%26c",
                                      testing::notifications_request("&since_id=%C3%A4%2F1")}));
}

TEST_F(PollLoopTest, IntervalIsSlicedAndTheAccountReReadAfterEachSlice) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 130}});
  EXPECT_EQ(run_loop(4), 0);
  // 130 seconds are waited as 60 + 60 + 10. The second pass follows, and the fourth sleep is the
  // first slice of the next wait.
  EXPECT_EQ(sleeps_, (std::vector<std::int64_t>{60, 60, 10, 60}));
  // Each pass asks for both lists, so four requests stand for two passes.
  EXPECT_EQ(requests().size(), 4u) << "two passes";
}

// A pass closes its connections when it is over, so nothing of the daemon
// is open on the network while it waits; within a pass the requests share
// one connection, and the next pass resumes the TLS session of the one
// before.
TEST_F(PollLoopTest, NoConnectionOutlivesItsPassAndTheNextPassResumes) {
  auto standin = bus_.start_standin();
  // 120 seconds make two slices, so with three sleeps the second pass runs between the second and
  // the third.
  set_account({{"interval", 120}});
  std::vector<std::size_t> open_while_waiting;
  EXPECT_EQ(run_loop(3,
                     [&](std::size_t) {
                       // The callback runs at each sleep, which is the moment when the pass must
                       // already have closed its connections.
                       open_while_waiting.push_back(testing::connections_to(server_->port()));
                     }),
            0);
  EXPECT_EQ(open_while_waiting, (std::vector<std::size_t>{0, 0, 0}));
  std::vector<bool> resumed;
  // There is one handshake entry per connection. Two entries for four requests prove that the
  // requests of a pass share a connection, and the flag tells whether the TLS session was resumed.
  for (const Json& connection : handshakes()) resumed.push_back(connection["reused"].get<bool>());
  EXPECT_EQ(resumed, (std::vector<bool>{false, true})) << "one connection per pass";
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(PollLoopTest, SwitchingOffDuringAWaitEndsItAndIsLoggedOnce) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 600}});
  // The callback gets the running number of the sleep, starting at 1. What it writes to the
  // account is seen when the loop reads the file again after that slice.
  const int status = run_loop(5, [this](std::size_t n) {
    if (n == 2) set_account({{"enabled", false}});
    // Leaving "enabled" out is enough to switch polling on again, because set_account writes the
    // account anew from the defaults of the fixture plus the members given.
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
  // Sleeps one and two are pauses without a token. The default account written during the second
  // brings the token back, so one pass runs before the third.
  run_loop(3, [this](std::size_t n) {
    if (n == 2) set_account();
  });
  // Two pauses give a single line: the missing account is reported when the state begins, not at
  // each pause.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"kein Konto eingerichtet, warte",
                                      "neue Fassung installiert, dieser Dienst endet"}));
  EXPECT_EQ(requests().size(), 2u) << "only the pass after the token came back";

  std::filesystem::remove(home_.config() / "account.json");
  // sleeps_ keeps what earlier runs recorded, so it has to be emptied before a second run is
  // checked on its own.
  sleeps_.clear();
  run_loop(1);
  EXPECT_EQ(sleeps_, std::vector<std::int64_t>{60}) << "a missing file is no account";
}

// Every way a cycle can fail: nothing of it is saved, and the cache is
// pruned all the same, so a failing request cannot grow it pass by pass.
// A failed home request saves nothing; failed notifications keep their
// marker while the home marker moves past what was posted.
TEST_F(PollLoopTest, AFailedCycleSavesNothingButPrunes) {
  // home_marker is the value expected in the account file after the run. The notification marker
  // needs no field, since it stays "2" in every case. requests is compared exactly, so a failed
  // home request must also keep the notifications from being asked for.
  struct Case {
    const char* name;
    int home_status;
    int notifications_status;
    bool throws;
    const char* line;
    std::size_t posted;
    std::vector<std::string> requests;
    const char* home_marker;
  };
  const std::string home = "/api/v1/timelines/home?limit=20&since_id=1";
  const std::string notifications = testing::notifications_request("&since_id=2");
  const std::vector<Case> cases = {
      {"home refused", 500, 200, false, "mastodon: 500: Die Instanz macht Pause", 0, {home}, "1"},
      {"notifications refused",
       200,
       503,
       false,
       "mastodon: 503: Die Instanz macht Pause",
       1,
       {home, notifications},
       "3"},
      {"cycle throws",
       200,
       200,
       true,
       "Durchgang abgebrochen: std::bad_alloc",
       2,
       {home, notifications},
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    std::filesystem::remove(bus_.standin_log());
    // Every case serves the same status ids again. Entries remembered as handled from the case
    // before would not be posted, and the counts would be wrong.
    forget_state();
    auto standin = bus_.start_standin();
    // A server for each case keeps its request log apart, so the log can be compared as a whole
    // further down.
    testing::HttpsServer server{instance_options()};
    set_account({{"instance", server.instance()}, {"last_home", "1"}, {"last_notification", "2"}});
    const Json refusal{{"error", "Die Instanz macht Pause"}};
    serve_home(c.home_status == 200 ? Json::array({status("3", "a")}) : refusal, c.home_status);
    serve_notifications(
        c.notifications_status == 200
            ? Json::array({{{"id", "4"}, {"type", "mention"}, {"status", status("5", "b")}}})
            : refusal,
        c.notifications_status);
    // The hook throws after both lists were fetched and posted but before the markers are saved.
    // That is why this case expects two posts and still the old home marker "1".
    in_cycle_ = [&c] {
      if (c.throws) throw std::bad_alloc();
    };
    std::filesystem::create_directories(cache_dir());
    // A single file one byte over the limit: pruning can only get below the limit by deleting it,
    // so its absence proves that pruning ran.
    write_text(cache_dir() / "big", std::string(kCacheLimitBytes + 1, 'x'));

    EXPECT_EQ(run_loop(1), 0);
    EXPECT_EQ(posted().size(), c.posted);
    EXPECT_EQ(account().last_home(), c.home_marker);
    EXPECT_EQ(account().last_notification(), "2");
    EXPECT_FALSE(std::filesystem::exists(cache_dir() / "big")) << "pruned after the failure";
    ASSERT_FALSE(log_lines().empty());
    // The failure is the first line because the log was removed before the run; the closing line
    // of the loop comes after it.
    EXPECT_EQ(log_lines().front(), c.line);
    auto log = testing::run_until_done(loop_, get_json(*client_, server.url("/_/log"), {}));
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->get<std::vector<std::string>>(), c.requests);
    sleeps_.clear();
  }
}

TEST_F(PollLoopTest, AfterAThrowingCycleTheLoopGoesOn) {
  auto standin = bus_.start_standin();
  set_account({{"interval", 120}});
  serve_home(Json::array({status("7", "a")}));
  int cycles = 0;
  // The first cycle posts status 7 and then breaks before its marker is saved. The second cycle
  // therefore gets the same entry from the server again.
  in_cycle_ = [&cycles] {
    if (++cycles == 1) throw std::runtime_error("kaputt");
  };
  EXPECT_EQ(run_loop(3), 0);
  EXPECT_EQ(cycles, 2);
  EXPECT_EQ(log_lines().front(), "Durchgang abgebrochen: kaputt");
  EXPECT_EQ(account().last_home(), "7") << "the second cycle saves";
  // The entry was served twice and posted once: handled ids are remembered in memory even when the
  // cycle fails to save.
  EXPECT_EQ(posted().size(), 1u) << "what the broken cycle posted stays handled";
}

TEST_F(PollLoopTest, ACacheDirectoryThatIsALinkIsNeitherWrittenNorPruned) {
  auto standin = bus_.start_standin();
  const auto shared = home_.path() / "shared";
  std::filesystem::create_directories(shared);
  const std::string mib(1 << 20, 'x');
  // Seven files of 1 MiB are more than the cache may hold, so pruning through the link would have
  // to delete at least one of them.
  for (int i = 0; i < 7; ++i) write_text(shared / ("f" + std::to_string(i)), mib);
  std::filesystem::create_directories(cache_dir().parent_path());
  std::filesystem::create_directory_symlink(shared, cache_dir());
  // The avatar really exists on the server, so its absence from the posts cannot be put down to a
  // failed download.
  write_text(root_ / "a.png", "png");
  set_account({{"interval", 120}});
  serve_home(Json::array({status("8", "a", server_->url("/a.png"))}));

  EXPECT_EQ(run_loop(3,
                     [this](std::size_t n) {
                       // The new entry 9 appears before the second pass, so both passes have
                       // something to post and a reason to want the picture.
                       if (n != 2) return;
                       serve_home(Json::array({status("9", "a", server_->url("/a.png")),
                                               status("8", "a", server_->url("/a.png"))}));
                     }),
            0);

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6"}))
      << "nothing deleted, nothing written";
  ASSERT_EQ(posted().size(), 2u);
  for (const Json& line : posted()) EXPECT_EQ(line["item"]["icon"], kDefaultIcon);
  // Two passes meet the link, but it is reported once.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"Bildablage ist ein Verweis, nichts geloescht",
                                      "neue Fassung installiert, dieser Dienst endet"}));
  // The picture is not even requested, as there is no place to store it.
  for (const std::string& path : requests()) EXPECT_NE(path, "/a.png");
}

TEST_F(PollLoopTest, AFailedPostIsLoggedAndTheMarkerMovesPastIt) {
  // No stand-in: nobody owns the event feed's name.
  serve_home(Json::array({status("41", "a")}));
  serve_notifications(
      Json::array({{{"id", "n9"}, {"type", "mention"}, {"status", status("42", "b")}}}));
  EXPECT_EQ(run_loop(1), 0);
  const auto lines = log_lines();
  // One line for each of the two lost posts, home first, and then the closing line. Only the start
  // of each is compared, up to the D-Bus error name, which leaves the wording of the bus open.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].starts_with("Beitrag ausgelassen (41): org.freedesktop.DBus.Error.ServiceUnknown"))
      << lines[0];
  // A notification's post is named by its status, not by the notification.
  EXPECT_TRUE(
      lines[1].starts_with("Beitrag ausgelassen (42): org.freedesktop.DBus.Error.ServiceUnknown"))
      << lines[1];
  // Both markers move although nothing was delivered, so entries that could not be posted are not
  // asked for again.
  EXPECT_EQ(account().last_home(), "41");
  EXPECT_EQ(account().last_notification(), "n9");
}

TEST_F(PollLoopTest, AFailedMarkerSaveIsRetriedByTheNextPass) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  // A directory where the temporary file goes: the save fails, even for root.
  std::filesystem::create_directories(home_.config() / "account.json.new" / "x");
  set_account({{"interval", 120}});
  run_loop(3, [this](std::size_t n) {
    // The obstacle goes during the first slice, before the second pass, so the first save fails
    // and the second can succeed.
    if (n == 1) std::filesystem::remove_all(home_.config() / "account.json.new");
  });
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Marken nicht gesichert: ")) << lines[0];
  EXPECT_EQ(account().last_home(), "9");
  // The server still answers with entry 9 in the second pass, and it must not be posted a second
  // time.
  EXPECT_EQ(posted().size(), 1u) << "the unsaved pass stays in memory: nothing comes again";
}

TEST_F(PollLoopTest, WithBothListsOffNothingIsFetchedButTheCacheIsPruned) {
  auto standin = bus_.start_standin();
  set_account({{"home", false}, {"mentions", false}, {"last_home", "h"}});
  std::filesystem::create_directories(cache_dir() / "sub");
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 7; ++i) {
    const auto file = cache_dir() / ("f" + std::to_string(i));
    write_text(file, mib);
    // The files are written so quickly that their own times might not tell them apart. Set by
    // hand, they make f0 the oldest and f6 the newest.
    const utimbuf times{1000 + i, 1000 + i};
    ::utime(file.c_str(), &times);
  }
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_TRUE(requests().empty());
  // Pruning takes the oldest file first and stops as soon as the rest fits: without f0 six MiB
  // remain, so f1 stays. The subdirectory is left alone.
  EXPECT_FALSE(std::filesystem::exists(cache_dir() / "f0"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "f1"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / "sub"));
  EXPECT_EQ(account().last_home(), "h");
  EXPECT_EQ(account().last_notification(), "");
}

// The feed shows three pictures: only those are fetched. A tap opens
// "url", sent only with a link; "action" would make the tap do nothing.
TEST_F(PollLoopTest, AStatusWithFivePicturesFetchesAndShowsThree) {
  auto standin = bus_.start_standin();
  Json media = Json::array();
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "a/" + std::to_string(i) + ".png";
    write_text(root_ / name, name);
    media.push_back({{"type", "image"}, {"url", server_->url("/" + name)}});
    // The feed is given the paths of the cached files, not the URLs. The expected path is built
    // from the URL with the same cache_file_name the daemon's cache uses.
    paths.push_back((cache_dir() / cache_file_name(server_->url("/" + name))).string());
  }
  // The video comes sixth, behind the three pictures that are shown. It must still set the video
  // flag, but must not be downloaded.
  media.push_back({{"type", "video"}, {"url", server_->url("/a/clip.mp4")}});
  Json five = status("2", "u");
  five["media_attachments"] = media;
  five["card"] = {{"url", "https://link.example/"}};
  serve_home(Json::array({five, status("1", "u")}));
  set_account({{"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);

  EXPECT_EQ(requests(), (std::vector<std::string>{"/api/v1/timelines/home?limit=20", "/a/1.png",
                                                  "/a/2.png", "/a/3.png"}));
  const auto items = posted();
  ASSERT_EQ(items.size(), 2u);
  // The older status is posted first, so items[0] is status 1, which has no card and hence no
  // link.
  const Json& without_link = items[0];
  EXPECT_FALSE(without_link["item"].contains("url"));
  // An item without a link has nine members; the link adds the tenth, sent with the D-Bus type "s"
  // for a string. An absent link is left out altogether, not sent as an empty string.
  EXPECT_EQ(without_link["types"].size(), 9u);
  const Json& shown = items[1];
  EXPECT_EQ(shown["item"]["imageList"],
            Json(std::vector<std::string>(paths.begin(), paths.begin() + 3)));
  EXPECT_EQ(shown["item"]["video"], true) << "an attachment after the third still counts";
  EXPECT_EQ(shown["item"]["url"], "https://link.example/");
  EXPECT_EQ(shown["types"]["url"], "s");
  EXPECT_EQ(shown["types"].size(), 10u);
  for (const Json& line : items) EXPECT_FALSE(line["item"].contains("action"));
}

// A bus with a small message limit drops a sender whose message is too
// large: the daemon would end, and its restart post the same entries
// again. Bounded, every item gets through.
class SmallBusLoop : public PollLoopTest {
 protected:
  SmallBusLoop() : PollLoopTest(small_limit()) {}
  // Static because it is called to build the argument for the base constructor, when no member of
  // this object exists yet.
  static testing::BusSetup small_limit() {
    testing::BusSetup setup;
    setup.max_message_size = 64 * 1024;
    return setup;
  }
};

TEST_F(SmallBusLoop, AnOversizedStatusIsPostedBoundedAndThePassGoesOn) {
  auto standin = bus_.start_standin();
  // Each oversized field tests its own bound. The text of 200000 characters alone would exceed the
  // 64 KiB the bus accepts.
  Json huge = status("2", std::string(3000, 'n'));
  huge["content"] = "<p>" + std::string(200000, 'x') + "</p>";
  huge["created_at"] = std::string(100, '9');
  huge["card"] = {{"url", "https://link.example/" + std::string(3000, 'l')}};
  serve_home(Json::array({huge, status("1", "u")}));
  set_account({{"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);
  const auto items = posted();
  ASSERT_EQ(items.size(), 2u);
  const Json& bounded = items[1]["item"];
  // The title is cut to 1024 bytes in all: 1021 letters and the ellipsis, which takes three bytes
  // in UTF-8.
  EXPECT_EQ(bounded["title"], std::string(1021, 'n') + "\xE2\x80\xA6");
  // The lower bound makes sure that the text is shortened only as far as the message needs, not
  // dropped or cut to a few words.
  EXPECT_GT(bounded["body"].get<std::string>().size(), 50000u);
  EXPECT_NE(bounded["timestamp"], std::string(100, '9'));
  // A link that is too long is left out, since a shortened one would lead somewhere else.
  EXPECT_FALSE(bounded.contains("url"));
  // The marker moves to the oversized entry, so it is not fetched and posted again by the next
  // pass.
  EXPECT_EQ(account().last_home(), "2");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});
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
    // The comparison adds 1 for each cached picture and 0 for anything else in the directory.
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
  // The two extra requests are the two lists; a single picture request would raise the count
  // further.
  EXPECT_EQ(requests().size(), before + 2);
}

// A server that repeats the token in its refusal: the log shows
// "[geheim]" in its place, also where the message was cut.
TEST_F(PollLoopTest, ATokenRepeatedByTheServerNeverReachesTheLog) {
  auto standin = bus_.start_standin();
  const std::string token = "TOK-im-log/0123456789";
  // An instance that takes this token, so that the refusal comes from the script.
  server_.emplace(ServerOptions::serving(root_, token));
  set_account({{"token", token}});
  write_text(root_ / "api/v1/timelines/home.script", "refuse-echo?status=401");
  run_loop(1);
  const std::string log = read_text(home_.config() / "vandrelld.log");
  // The whole file is searched, and only for the beginning of the token, so a token cut short by a
  // length limit would be found as well.
  EXPECT_EQ(log.find("TOK-im-log"), std::string::npos) << log;
  EXPECT_EQ(log_lines().front(), "mastodon: 401: abgelehnt: Bearer [geheim]");
}

// One budget for the whole pass, across items and lists: passes with more
// than twenty pictures, in lists of at most twenty entries, download
// exactly twenty, and never with the token.
TEST_F(PollLoopTest, APassSharesOneBudgetOfTwentyDownloads) {
  auto standin = bus_.start_standin();
  struct Case {
    std::string name;
    int home;
    int notifications;
  };
  // With two pictures per status the first case wants 24 from one list. In the second, home wants
  // 16 and notifications 16, so the limit of twenty is only reached by counting across both lists.
  const Case cases[] = {{"home12", 12, 0}, {"home8_notifications8", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A status with an avatar and a picture of its own, both served.
    auto pictured = [&](const std::string& id) {
      // The case name is part of the path, so no picture URL of one case comes up again in the
      // other.
      const std::string avatar = "p/" + c.name + "/" + id + "-a.png";
      const std::string picture = "p/" + c.name + "/" + id + "-b.png";
      write_text(root_ / avatar, "avatar " + id);
      write_text(root_ / picture, "picture " + id);
      Json pictured_status = status(id, "u", server_->url("/" + avatar));
      pictured_status["media_attachments"] = {
          {{"type", "image"}, {"url", server_->url("/" + picture)}}};
      return pictured_status;
    };
    Json home = Json::array();
    for (int id = 100 + c.home; id > 100; --id) home.push_back(pictured(std::to_string(id)));
    Json notifications = Json::array();
    for (int id = c.notifications; id > 0; --id) {
      notifications.push_back({{"id", std::to_string(id)},
                               {"type", "mention"},
                               {"status", pictured(std::to_string(200 + id))}});
    }
    serve_home(home);
    serve_notifications(notifications);
    set_account();
    // The second case uses home ids 101 to 108 again, which the first has already posted.
    forget_state();
    std::filesystem::remove_all(cache_dir());
    std::filesystem::remove(bus_.standin_log());
    sleeps_.clear();
    // The server and its log are shared by the cases, so only entries from this index on belong to
    // the current one.
    const std::size_t before = auth_log().size();

    EXPECT_EQ(run_loop(1), 0);

    const Json seen = auth_log();
    std::size_t pictures = 0;
    for (std::size_t i = before; i < seen.size(); ++i) {
      if (!seen[i][0].get<std::string>().starts_with("/p/")) continue;
      ++pictures;
      // Null stands for a request without an Authorization header.
      EXPECT_TRUE(seen[i][1].is_null()) << "the token goes to the instance's API alone";
    }
    EXPECT_EQ(pictures, 20u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir())) {
      files += entry.path().extension() == ".png";
    }
    EXPECT_EQ(files, 20u);
    // When the budget is used up the remaining statuses are still posted, only with fewer
    // pictures.
    EXPECT_EQ(posted().size(), static_cast<std::size_t>(c.home + c.notifications));
  }
}

// An answer longer than asked for: its first twenty entries (the newest)
// are posted, oldest first, and the marker is the first entry's id.
TEST_F(PollLoopTest, OfALongAnswerTheNewestTwentyArePosted) {
  auto standin = bus_.start_standin();
  Json list = Json::array();
  // 25 entries, 125 down to 101. The first twenty are 125 to 106, so posting starts with 106, and
  // 105 to 101 are left out.
  for (int id = 125; id > 100; --id) list.push_back(status(std::to_string(id), "u"));
  serve_home(list);

  EXPECT_EQ(run_loop(1), 0);

  std::vector<std::string> bodies;
  for (const Json& line : posted()) bodies.push_back(line["item"]["body"].get<std::string>());
  std::vector<std::string> newest;
  for (int id = 106; id <= 125; ++id) newest.push_back("Text " + std::to_string(id));
  EXPECT_EQ(bodies, newest);
  // The marker passes the five entries left out as well, so later passes do not ask for them.
  EXPECT_EQ(account().last_home(), "125");
}

}  // namespace
}  // namespace vandrell
