// The opt-in members of account.json, end to end: the poll loop against a
// real bus with the feed stand-in and a loopback instance. Absent (or of
// the wrong type) each leaves the requests, the items and the log exactly
// as they were; switched on each does what it promises.
#include <gtest/gtest.h>

#include <algorithm>

#include "account/opt_in.h"
#include "bilder/cache.h"
#include "support/poll_fixture.h"

namespace vandrell {
namespace {

using testing::PollLoopTest;
using testing::read_text;
using testing::status;
using testing::write_text;

// Statuses with the digit ids `first`..`last`, newest first.
Json statuses(int first, int last) {
  Json list = Json::array();
  for (int id = last; id >= first; --id) list.push_back(status(std::to_string(id), "u"));
  return list;
}

std::vector<std::string> bodies(const std::vector<Json>& items) {
  std::vector<std::string> texts;
  // Expects posted items only. A removeItem line has no "item" to read, so tests that withdraw
  // items look at the log through removals() instead.
  for (const Json& line : items) texts.push_back(line["item"]["body"].get<std::string>());
  return texts;
}

std::vector<std::string> texts_from(int first, int last) {
  std::vector<std::string> texts;
  for (int id = first; id <= last; ++id) texts.push_back("Text " + std::to_string(id));
  return texts;
}

class OptInLoop : public PollLoopTest {};

// One member set to a value that must count as absent.
struct AbsentCase {
  // Becomes the last part of the test's name through the generator below, so it must be unique
  // among the rows and hold only letters, digits and underscores.
  std::string name;
  Json members;
};

// GoogleTest finds this by the type's namespace and prints the name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const AbsentCase& c, std::ostream* os) {
  *os << c.name;
}

// Compares rather than lists: the same pass runs once without the member and once with it, and
// requests, items and log must be equal. A new opt-in needs a row below and, if the served data
// would not show its effect, something more in serve_everything().
class OptInAbsent : public PollLoopTest, public ::testing::WithParamInterface<AbsentCase> {
 protected:
  // Everything an opt-in would change: a full page after the marker, a
  // content warning on a sensitive status with a picture, notifications
  // of every kind the type list and the actor titles look at.
  void serve_everything() {
    write_text(root_ / "a" / "ann.png", "ann");
    write_text(root_ / "a" / "pic.png", "pic");
    write_text(root_ / "a" / "fan.png", "fan");
    // 19 entries here and the warned one make 20, a full page. With fewer, catch-up would have no
    // reason to ask for a second page, and a row that wrongly switched it on would be harder to
    // notice.
    Json home = statuses(102, 120);
    Json warned = status("121", "ann", server_->url("/a/ann.png"));
    warned["spoiler_text"] = " Spoiler ";
    warned["sensitive"] = true;
    warned["media_attachments"] = {{{"type", "image"}, {"url", server_->url("/a/pic.png")}}};
    home.insert(home.begin(), warned);
    serve_home(home);
    const Json fan = {
        {"acct", "fan"}, {"avatar", server_->url("/a/fan.png")}, {"url", "https://x.example/@fan"}};
    // The four kinds differ in what the switches would do: the follow has no status and is an item
    // only when its type is listed, and favourite and reblog would get the name and picture of
    // "fan" with actor titles. Without them fan.png is never requested.
    serve_notifications(Json::array({
        {{"id", "n4"}, {"type", "favourite"}, {"account", fan}, {"status", status("90", "me")}},
        {{"id", "n3"}, {"type", "follow"}, {"account", fan}},
        {{"id", "n2"}, {"type", "reblog"}, {"account", fan}, {"status", status("91", "me")}},
        {{"id", "n1"}, {"type", "mention"}, {"account", fan}, {"status", status("92", "fan")}},
    }));
  }

  struct Outcome {
    std::vector<std::string> requests;
    std::vector<Json> items;
    std::vector<std::string> log;
  };

  // One pass from the same start, with `members` added to the account.
  Outcome pass(const Json& members) {
    // Pictures of the pass before would come from the cache, and the second pass would lack the
    // two picture requests of the first. The handled ids must go for the same reason, or the
    // second pass would post nothing.
    std::filesystem::remove_all(cache_dir());
    std::filesystem::remove(bus_.standin_log());
    std::filesystem::remove(home_.config() / "vandrelld.log");
    forget_state();
    Json account = {{"last_home", "101"}, {"last_notification", "n0"}};
    // The row's members go in last, over the two starting markers. 101 and n0 lie just before the
    // served entries, so everything served counts as new.
    account.update(members);
    set_account(account);
    sleeps_.clear();
    const std::size_t before = requests().size();
    run_loop(1);
    Outcome outcome;
    // The server's list of requests grows over the whole test, so only what was added since
    // `before` belongs to this pass.
    const auto all = requests();
    outcome.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    for (Json line : posted()) {
      line.erase("reply");  // the stand-in counts on across passes
      outcome.items.push_back(std::move(line));
    }
    outcome.log = log_lines();
    // The state file holds what was handled, but no posted items.
    EXPECT_EQ(state_file()["home"]["posted"], Json::array());
    EXPECT_EQ(state_file()["notifications"]["posted"], Json::array());
    // The markers reach the newest entry of each list in both passes. n4 is the last notification
    // although the follow below it gave no item.
    EXPECT_EQ(account_now().last_home(), "121");
    EXPECT_EQ(account_now().last_notification(), "n4");
    return outcome;
  }

  AccountFile account_now() const { return load_account(); }
};

TEST_P(OptInAbsent, GivesTheOldRequestsItemsAndLog) {
  auto standin = bus_.start_standin();
  serve_everything();
  const Outcome old = pass(Json::object());
  EXPECT_EQ(old.requests, (std::vector<std::string>{
                              "/api/v1/timelines/home?limit=20&since_id=101",
                              "/a/ann.png",
                              "/a/pic.png",
                              testing::notifications_request("&since_id=n0"),
                          }));
  // Posted oldest first: 0 to 18 are the statuses 102 to 120, 19 is the warned 121, then come the
  // mention n1, the reblog n2 and the favourite n4. The checks below rely on these places.
  ASSERT_EQ(old.items.size(), 23u) << "20 statuses, the follow without status skipped";
  EXPECT_EQ(old.items[19]["item"]["body"], "Text 121");
  EXPECT_EQ(old.items[19]["item"]["imageList"].size(), 1u);
  EXPECT_EQ(old.items[21]["item"]["title"], "me");
  EXPECT_EQ(old.items[21]["item"]["footer"], "Geteilt");
  for (const Json& line : old.items) {
    // "types" names the type of each member of the item, so an item with a link has one entry
    // more.
    EXPECT_EQ(line["types"].size(), line["item"].contains("url") ? 10u : 9u);
  }
  EXPECT_EQ(old.log, std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});

  const Outcome now = pass(GetParam().members);
  EXPECT_EQ(now.requests, old.requests);
  EXPECT_TRUE(now.items == old.items) << compact_json(now.items);
  EXPECT_EQ(now.log, old.log);
}

// A value of the wrong type is not converted: neither the text "true" nor the number 1 switches
// anything on. One element that is not text voids the whole type list, even with "mention" beside
// it, and an empty list means no choice, not no notifications. withdraw_read needs server_markers,
// so alone it counts as off.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptInAbsent,
    ::testing::Values(AbsentCase{"catch_up_off", Json{{"catch_up", false}}},
                      AbsentCase{"catch_up_text", Json{{"catch_up", "true"}}},
                      AbsentCase{"types_empty", Json{{"notification_types", Json::array()}}},
                      AbsentCase{"types_not_all_text",
                                 Json{{"notification_types", {"mention", 3}}}},
                      AbsentCase{"types_a_text", Json{{"notification_types", "mention"}}},
                      AbsentCase{"warnings_number", Json{{"content_warnings", 1}}},
                      AbsentCase{"actor_titles_null", Json{{"actor_titles", nullptr}}},
                      // The link goes under "url" anyway; the old switch does nothing.
                      AbsentCase{"url_key_on", Json{{"url_key", true}}},
                      AbsentCase{"url_key_off", Json{{"url_key", false}}},
                      AbsentCase{"server_markers_text", Json{{"server_markers", "true"}}},
                      AbsentCase{"withdraw_read_alone", Json{{"withdraw_read", true}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(OptInLoop, CatchUpFetchesABurstInPagesOldestFirst) {
  auto standin = bus_.start_standin();
  serve_list("api/v1/timelines/home", statuses(101, 145));
  set_account({{"catch_up", true}, {"last_home", "100"}, {"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);
  // 45 entries make pages of 20, 20 and 5. Each next request starts from the newest id of the page
  // before, 120 and then 140, and the short third page ends the round without a fourth request.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/timelines/home?limit=20&min_id=100",
                            "/api/v1/timelines/home?limit=20&min_id=120",
                            "/api/v1/timelines/home?limit=20&min_id=140",
                        }));
  EXPECT_EQ(bodies(posted()), texts_from(101, 145));
  EXPECT_EQ(load_account().last_home(), "145");

  // Without catch-up the same burst loses all but the newest 20.
  std::filesystem::remove(bus_.standin_log());
  forget_state();
  set_account({{"last_home", "100"}, {"mentions", false}});
  sleeps_.clear();
  run_loop(1);
  // The plain request asks for the newest 20 after the marker, so 101 to 125 are passed over, and
  // the marker then lies beyond them.
  EXPECT_EQ(bodies(posted()), texts_from(126, 145));
}

TEST_F(OptInLoop, CatchUpTakesFivePagesPerCycleAndTheRestNextCycle) {
  auto standin = bus_.start_standin();
  // 105 entries are five full pages and a rest of five. The first pass stops at 200 after its
  // fifth page, and the second, two slices later, fetches 201 to 205 with the sixth request.
  serve_list("api/v1/timelines/home", statuses(101, 205));
  set_account({{"catch_up", true}, {"last_home", "100"}, {"mentions", false}, {"interval", 120}});
  EXPECT_EQ(run_loop(3), 0);
  std::vector<std::string> expected;
  for (const int marker : {100, 120, 140, 160, 180, 200}) {
    expected.push_back("/api/v1/timelines/home?limit=20&min_id=" + std::to_string(marker));
  }
  EXPECT_EQ(requests(), expected);
  EXPECT_EQ(bodies(posted()), texts_from(101, 205));
  EXPECT_EQ(load_account().last_home(), "205");
}

TEST_F(OptInLoop, CatchUpWithoutMarkerStartsWithThePlainRequest) {
  auto standin = bus_.start_standin();
  serve_list("api/v1/timelines/home", statuses(101, 145));
  set_account({{"catch_up", true}, {"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);
  // Without a marker there is no point to page from, so the first request takes the newest 20, 126
  // to 145. That page is full, so a second request follows from 145; it finds nothing and ends the
  // round. The older entries are not fetched.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/timelines/home?limit=20",
                            "/api/v1/timelines/home?limit=20&min_id=145",
                        }));
  EXPECT_EQ(bodies(posted()), texts_from(126, 145));
}

TEST_F(OptInLoop, CatchUpFailingSecondPageKeepsTheGoodPagesAndGoesOn) {
  auto standin = bus_.start_standin();
  serve_list("api/v1/timelines/home", statuses(101, 145));
  // The answer for this one query takes precedence over the list served above, so only the second
  // page fails.
  serve_query("api/v1/timelines/home", "limit=20&min_id=120",
              Json{{"error", "Zu viele Anfragen"}}.dump(), 429);
  serve_notifications(
      Json::array({{{"id", "n7"}, {"type", "mention"}, {"status", status("7", "m")}}}));
  set_account({{"catch_up", true}, {"last_home", "100"}, {"last_notification", "n6"}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/timelines/home?limit=20&min_id=100",
                            "/api/v1/timelines/home?limit=20&min_id=120",
                            testing::notifications_request("&min_id=n6"),
                        }));
  // The 20 entries of the good page are posted and move the marker to 120, from where the next
  // pass can go on. The third page is not tried, but the notifications are still asked for in the
  // same pass.
  auto expected = texts_from(101, 120);
  expected.push_back("Text 7");
  EXPECT_EQ(bodies(posted()), expected);
  EXPECT_EQ(load_account().last_home(), "120");
  EXPECT_EQ(load_account().last_notification(), "n7");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"mastodon: 429: Zu viele Anfragen",
                                      "neue Fassung installiert, dieser Dienst endet"}));

  // A failing first page of the notifications is a failed request: their
  // marker stays, the home marker moves past what was posted.
  serve_query("api/v1/timelines/home", "limit=20&min_id=120",
              Json::array({status("121", "u")}).dump());
  // An object where a list is expected fails the request even with a good status.
  serve_query("api/v1/notifications", "limit=20&min_id=n7", "{}");
  std::filesystem::remove(bus_.standin_log());
  sleeps_.clear();
  run_loop(1);
  EXPECT_EQ(bodies(posted()), std::vector<std::string>{"Text 121"});
  EXPECT_EQ(load_account().last_home(), "121");
  EXPECT_EQ(load_account().last_notification(), "n7");
  // The log is not removed between the two runs: places 0 and 1 are the lines checked above, and 2
  // is the first line of the second run.
  EXPECT_EQ(log_lines()[2], "mastodon: unerwartete Antwort: {}");
}

TEST_F(OptInLoop, NotificationTypesFilterQueryItemsAndFollows) {
  auto standin = bus_.start_standin();
  write_text(root_ / "a" / "fan.png", "fan");
  const Json fan = {{"acct", "fan@x.example"},
                    {"display_name", "Fan"},
                    {"avatar", server_->url("/a/fan.png")},
                    {"url", "https://x.example/@fan"}};
  // Served as a server before 3.5 would: types[] ignored.
  serve_notifications(Json::array({
      {{"id", "n6"}, {"type", "favourite"}, {"status", status("96", "me")}},
      {{"id", "n5"},
       {"type", "follow_request"},
       {"account", {{"acct", "shy"}}},
       {"created_at", "2026-12-15T09:05:00.000Z"}},
      {{"id", "n4"}, {"type", "mention"}, {"status", status("94", "m")}},
      {{"id", "n3"}, {"type", "poll"}, {"status", status("93", "p")}},
      {{"id", "n2"},
       {"type", "follow"},
       {"account", fan},
       {"created_at", "2026-12-15T09:00:00.000Z"}},
      {{"id", "n1"}, {"type", "admin.sign_up"}, {"account", fan}},
  }));
  // admin.sign_up is listed but brings neither a status nor a follow, so there is nothing to build
  // an item from. With home switched off, the items below are notifications only.
  set_account({{"home", false},
               {"last_notification", "n0"},
               {"notification_types", {"mention", "follow", "follow_request", "admin.sign_up"}}});
  EXPECT_EQ(run_loop(1), 0);
  // The account's types keep their order and come before the marker. fan.png is fetched once, for
  // the follow; the sign-up by the same account makes no item and needs no picture.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/notifications?limit=20&types[]=mention&types[]=follow"
                            "&types[]=follow_request&types[]=admin.sign_up" +
                                testing::supported_types_query() + "&since_id=n0",
                            "/a/fan.png"}));
  const auto items = posted();
  ASSERT_EQ(items.size(), 3u) << "poll and favourite not listed, sign-up without status";
  // A follow has no status, so its item is built from the account: the display name as title, the
  // address as body, the profile page as link. The time is that of the notification.
  const Json& follow = items[0]["item"];
  EXPECT_EQ(follow["title"], "Fan");
  EXPECT_EQ(follow["body"], "@fan@x.example");
  EXPECT_EQ(follow["footer"], "Folgt dir");
  EXPECT_EQ(follow["icon"], (cache_dir() / cache_file_name(server_->url("/a/fan.png"))).string());
  EXPECT_EQ(follow["timestamp"], "2026-12-15T09:00:00.000Z");
  EXPECT_EQ(follow["url"], "https://x.example/@fan");
  EXPECT_EQ(follow["imageList"], Json::array());
  EXPECT_EQ(follow["video"], false);
  EXPECT_EQ(items[1]["item"]["footer"], "Erwaehnung");
  const Json& request = items[2]["item"];
  // With no display name the title falls back to the address, and with no avatar the icon falls
  // back to a named one.
  EXPECT_EQ(request["title"], "shy");
  EXPECT_EQ(request["body"], "@shy");
  EXPECT_EQ(request["footer"], "Folgeanfrage");
  EXPECT_EQ(request["icon"], "icon-m-content-description");
  EXPECT_FALSE(request.contains("url")) << "an account without a page has no link";
  EXPECT_EQ(load_account().last_notification(), "n6") << "the marker moves over skipped types";
}

TEST_F(OptInLoop, NotificationTypesAskTheServerWhichFilters) {
  auto standin = bus_.start_standin();
  serve_list("api/v1/notifications",
             Json::array({{{"id", "3"}, {"type", "favourite"}, {"status", status("96", "me")}},
                          {{"id", "2"}, {"type", "mention"}, {"status", status("94", "m")}}}));
  set_account({{"home", false},
               {"catch_up", true},
               {"last_notification", "1"},
               {"notification_types", {"mention"}}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(requests(), std::vector<std::string>{"/api/v1/notifications?limit=20&types[]=mention" +
                                                 testing::supported_types_query() + "&min_id=1"});
  EXPECT_EQ(bodies(posted()), std::vector<std::string>{"Text 94"});
  // This server leaves out the favourite 3, so the daemon never sees it and the marker stops at 2.
  // In the test above the skipped entries were in the answer and the marker could pass them.
  EXPECT_EQ(load_account().last_notification(), "2");
}

TEST_F(OptInLoop, ContentWarningsHideTextAndSensitivePictures) {
  auto standin = bus_.start_standin();
  for (const char* name : {"a/open.png", "a/hidden.png", "a/boosted.png"}) {
    write_text(root_ / name, name);
  }
  // Adds a picture and a video. The video is never downloaded and only sets the "video" flag, so
  // the flag tells whether the rest of the media was still looked at when the picture is hidden.
  auto with_media = [this](Json status, const std::string& picture) {
    status["media_attachments"] = {{{"type", "image"}, {"url", server_->url("/" + picture)}},
                                   {{"type", "video"}, {"url", server_->url("/a/clip.mp4")}}};
    return status;
  };
  Json warned = with_media(status("4", "u"), "a/open.png");
  warned["spoiler_text"] = "  Politik &amp; <b>Streit</b>\n";
  Json sensitive = with_media(status("3", "u"), "a/hidden.png");
  sensitive["sensitive"] = true;
  Json boost = status("2", "b");
  // Warning and sensitive mark sit on the boosted status, not on the boost around it. The expected
  // body and the empty picture list show that they are read from the inner one.
  boost["reblog"] = with_media(status("20", "o"), "a/boosted.png");
  boost["reblog"]["spoiler_text"] = "Spoiler";
  boost["reblog"]["sensitive"] = true;
  Json blank = status("1", "u");
  blank["spoiler_text"] = " ";
  serve_home(Json::array({warned, sensitive, boost, blank}));
  set_account({{"content_warnings", true}, {"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);

  const auto items = posted();
  ASSERT_EQ(items.size(), 4u);
  // Posted oldest first, so the items are the blank one, the boost, the sensitive one and the
  // warned one, the reverse of the order served.
  EXPECT_EQ(items[0]["item"]["body"], "Text 1") << "a blank warning is none";
  EXPECT_EQ(items[1]["item"]["body"], "Inhaltswarnung: Spoiler");
  EXPECT_EQ(items[1]["item"]["imageList"], Json::array());
  EXPECT_EQ(items[1]["item"]["video"], true);
  EXPECT_EQ(items[2]["item"]["body"], "Text 3");
  EXPECT_EQ(items[2]["item"]["imageList"], Json::array());
  EXPECT_EQ(items[2]["item"]["video"], true);
  // Only blanks and line breaks at the ends go. Tags and "&amp;" stay as they came, so the text is
  // neither stripped nor decoded.
  EXPECT_EQ(items[3]["item"]["body"], "Inhaltswarnung: Politik &amp; <b>Streit</b>")
      << "as sent, trimmed";
  EXPECT_EQ(items[3]["item"]["imageList"].size(), 1u) << "a warning alone hides no picture";
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"/api/v1/timelines/home?limit=20", "/a/open.png"}))
      << "nothing hidden is downloaded";
}

TEST_F(OptInLoop, ActorTitlesNameWhoFavouritedOrBoosted) {
  auto standin = bus_.start_standin();
  write_text(root_ / "a" / "fan.png", "fan");
  write_text(root_ / "a" / "me.png", "me");
  const Json fan = {{"acct", "fan@x.example"}, {"avatar", server_->url("/a/fan.png")}};
  const Json named = {{"acct", "bo"}, {"display_name", "Bo"}};
  // The user's own status has an avatar and a link. For a favourite or boost the title and icon
  // come from the actor, while body and link still come from this status.
  Json mine = status("90", "me", server_->url("/a/me.png"));
  mine["card"] = {{"url", "https://link.example/"}};
  serve_notifications(Json::array({
      {{"id", "n3"}, {"type", "mention"}, {"account", fan}, {"status", status("93", "m")}},
      {{"id", "n2"}, {"type", "reblog"}, {"account", named}, {"status", mine}},
      {{"id", "n1"}, {"type", "favourite"}, {"account", fan}, {"status", mine}},
  }));
  set_account({{"actor_titles", true}, {"home", false}});
  EXPECT_EQ(run_loop(1), 0);

  const auto items = posted();
  ASSERT_EQ(items.size(), 3u);
  const Json& favourite = items[0]["item"];
  EXPECT_EQ(favourite["title"], "fan@x.example");
  EXPECT_EQ(favourite["icon"],
            (cache_dir() / cache_file_name(server_->url("/a/fan.png"))).string());
  EXPECT_EQ(favourite["body"], "Text 90");
  EXPECT_EQ(favourite["footer"], "Favorit");
  EXPECT_EQ(favourite["url"], "https://link.example/");
  EXPECT_EQ(items[1]["item"]["title"], "Bo");
  // The fallback icon is used rather than the avatar of the status, which would show the user's
  // own face beside Bo's name.
  EXPECT_EQ(items[1]["item"]["icon"], "icon-m-content-description") << "Bo has no avatar";
  EXPECT_EQ(items[1]["item"]["footer"], "Geteilt");
  EXPECT_EQ(items[2]["item"]["title"], "m") << "a mention names its author";
  EXPECT_EQ(requests(), (std::vector<std::string>{testing::notifications_request(), "/a/fan.png"}))
      << "the user's own avatar is not fetched";
}

// The feed opens "url" on a tap and reads "action" as a remote action, so
// only the link's own key goes, and only with a link; the old url_key
// switch changes nothing.
TEST_F(OptInLoop, TheLinkGoesUnderUrlOnlyWhenThereIsOne) {
  auto standin = bus_.start_standin();
  Json linked = status("2", "u");
  linked["card"] = {{"url", "https://link.example/a"}};
  serve_home(Json::array({linked, status("1", "u")}));
  serve_notifications(
      Json::array({{{"id", "n1"},
                    {"type", "follow"},
                    {"account", {{"acct", "f"}, {"url", "https://x.example/@f"}}}}}));
  set_account({{"url_key", false}, {"notification_types", {"follow"}}});
  EXPECT_EQ(run_loop(1), 0);
  const auto items = posted();
  ASSERT_EQ(items.size(), 3u);
  std::vector<std::string> urls;
  for (const Json& line : items) {
    EXPECT_FALSE(line["item"].contains("action")) << line;
    // The number of types must follow the link too: a type without its member, or a member without
    // its type, would give the wrong count here.
    EXPECT_EQ(line["types"].size(), line["item"].contains("url") ? 10u : 9u);
    // The default makes this hold for an item without a link as well; it fails only when a type
    // for "url" is there and is not "s".
    EXPECT_EQ(line["types"].value("url", "s"), "s");
    // A missing link gets a word of its own, so the list keeps one place per item: status 1 has
    // none, status 2 has that of its card and the follow that of the profile page.
    urls.push_back(line["item"].value("url", "(fehlt)"));
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"(fehlt)", "https://link.example/a",
                                            "https://x.example/@f"}));
}

TEST_F(OptInLoop, ServerMarkersHideWhatWasReadElsewhere) {
  auto standin = bus_.start_standin();
  serve("api/v1/markers", R"({"home": {"last_read_id": "99", "version": 3},
                              "notifications": {"last_read_id": "8"}})");
  // The read marker is 99. 100 is newer and posted, 99 itself counts as read, and so does 98. x1
  // cannot be compared with a number, and what cannot be compared is shown rather than hidden.
  serve_home(
      Json::array({status("100", "u"), status("99", "u"), status("98", "u"), status("x1", "u")}));
  // Notifications are measured by their own id: 9 lies above the marker 8 and is posted, 8 and 7
  // are not, whatever the ids of their statuses.
  serve_notifications(Json::array({
      {{"id", "9"}, {"type", "mention"}, {"status", status("209", "m")}},
      {{"id", "8"}, {"type", "mention"}, {"status", status("208", "m")}},
      {{"id", "7"}, {"type", "mention"}, {"status", status("207", "m")}},
  }));
  set_account({{"server_markers", true}});
  EXPECT_EQ(run_loop(1), 0);
  // The read markers are fetched before the lists, since they decide what of the lists may be
  // posted.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/markers?timeline[]=home&timeline[]=notifications",
                            "/api/v1/timelines/home?limit=20",
                            testing::notifications_request(),
                        }));
  EXPECT_EQ(bodies(posted()), (std::vector<std::string>{"Text x1", "Text 100", "Text 209"}));
  EXPECT_EQ(load_account().last_home(), "100") << "the local markers move as usual";
  EXPECT_EQ(load_account().last_notification(), "9");

  // A failing markers request hides nothing and the pass goes on.
  serve("api/v1/markers", R"({"error": "Kaputt"})", 500);
  // Writes the account again without local markers, so the lists are asked for from the start.
  // With nothing hidden, all four statuses and three notifications come, seven items.
  set_account({{"server_markers", true}});
  forget_state();
  std::filesystem::remove(bus_.standin_log());
  sleeps_.clear();
  run_loop(1);
  EXPECT_EQ(posted().size(), 7u);
  EXPECT_EQ(log_lines()[1], "Lesemarken: 500: Kaputt");
}

// The removeItem calls the stand-in saw, in order.
std::vector<std::int64_t> removals(const std::filesystem::path& log) {
  std::vector<std::int64_t> ids;
  for (const Json& line : testing::read_json_lines(log)) {
    if (line.contains("removeItem")) ids.push_back(line["removeItem"].get<std::int64_t>());
  }
  return ids;
}

class Withdrawal : public OptInLoop {
 protected:
  std::filesystem::path kept_path() const { return home_.config() / "gepostet.json"; }
  // The posted items of the state file, per list.
  Json kept() const {
    const Json state = state_file();
    return {{"home", state["home"]["posted"]}, {"notifications", state["notifications"]["posted"]}};
  }
  // Takes plain lists of pairs under "home" and "notifications", while kept() reads the form the
  // daemon writes, with the pairs under "posted". A test that uses both therefore also covers the
  // change from one form to the other.
  void set_kept(const std::string& json) { write_text(kept_path(), json); }
  void serve_read(const std::string& home, const std::string& notifications) {
    serve("api/v1/markers", Json{{"home", {{"last_read_id", home}}},
                                 {"notifications", {{"last_read_id", notifications}}}}
                                .dump());
  }
};

TEST_F(Withdrawal, ReadItemsLeaveTheFeedOnceTheServerMarkerPassesThem) {
  auto standin = bus_.start_standin();
  serve_read("100", "5");
  serve_home(Json::array({status("102", "u"), status("101", "u")}));
  serve_notifications(
      Json::array({{{"id", "6"}, {"type", "mention"}, {"status", status("206", "m")}}}));
  set_account({{"server_markers", true}, {"withdraw_read", true}, {"interval", 120}});
  // The first pass posts 101, 102 and the mention as feed items 1, 2 and 3. The change comes in
  // the first sleep after it, so the second pass finds the new read markers and has nothing more
  // to post.
  EXPECT_EQ(run_loop(3,
                     [this](std::size_t n) {
                       if (n != 1) return;
                       // Read elsewhere meanwhile: 101 and the mention.
                       serve_read("101", "6");
                       serve_home(Json::array());
                       serve_notifications(Json::array());
                     }),
            0);
  // An entry equal to the read marker counts as read: 101 and notification 6 leave the feed, 102
  // stays with its feed id 2.
  EXPECT_EQ(removals(bus_.standin_log()), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(kept(), Json::parse(R"({"home": [[2, "102"]], "notifications": []})"));
  const std::string text = read_text(kept_path());
  EXPECT_TRUE(text.starts_with("{\n  \"home\": {\n    \"handled\": [\n      \"102\",") &&
              text.ends_with("\n  \"version\": 2\n}\n"))
      << text;
  // The state file may be read and written by its owner only, with no rights for group or others.
  EXPECT_EQ(std::filesystem::status(kept_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Withdrawal, AFailedRemovalIsTriedAgainNextCycle) {
  // With the marker at 60 only 50 is read; 70 is newer and "x" cannot be compared, so both stay.
  // "odd" is no pair, and [1, 2] has a number where the entry's id must be text; both are dropped.
  set_kept(R"({"home": [[7, "50"], [8, "x"], "odd", [9, "70"]], "notifications": [[1, 2]]})");
  serve_read("60", "");
  // Both lists are switched off, so no entries are asked for. Removals of what was posted earlier
  // still go on.
  set_account(
      {{"server_markers", true}, {"withdraw_read", true}, {"home", false}, {"mentions", false}});
  {
    auto refusing = bus_.start_standin({"--remove-error", "org.example.Nein"});
    EXPECT_EQ(run_loop(1), 0);
  }
  EXPECT_EQ(removals(bus_.standin_log()), std::vector<std::int64_t>{7});
  EXPECT_EQ(log_lines().front(),
            "Entfernen fehlgeschlagen: 1 Eintraege, zuletzt: org.example.Nein: vom Platzhalter "
            "abgelehnt");
  EXPECT_EQ(kept(), Json::parse(R"({"home": [[7, "50"], [8, "x"], [9, "70"]],
                                    "notifications": []})"))
      << "odd elements are dropped, the refused one kept";

  auto standin = bus_.start_standin();
  sleeps_.clear();
  EXPECT_EQ(run_loop(1), 0);
  // The feed's log was not removed in between: the first 7 is the refused call, the second the one
  // that worked.
  EXPECT_EQ(removals(bus_.standin_log()), (std::vector<std::int64_t>{7, 7}));
  EXPECT_EQ(kept(), Json::parse(R"({"home": [[8, "x"], [9, "70"]], "notifications": []})"));
}

TEST_F(Withdrawal, AtMostTwoHundredItemsAreKeptPerList) {
  auto standin = bus_.start_standin();
  Json home = Json::array();
  // 200 pairs with the newest in front fill the list, so a single new entry is enough to push one
  // out.
  for (int id = 200; id >= 1; --id) home.push_back(Json::array({id, std::to_string(id)}));
  set_kept(Json{{"home", home}}.dump());
  // A read marker below all the ids, so nothing is due for removal and only the limit can shorten
  // the list.
  serve_read("0", "0");
  serve_home(Json::array({status("300", "u")}));
  set_account({{"server_markers", true}, {"withdraw_read", true}, {"mentions", false}});
  EXPECT_EQ(run_loop(1), 0);
  const Json list = kept()["home"];
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front(), Json::parse(R"([1, "300"])"));
  EXPECT_EQ(list.back(), Json::parse(R"([2, "2"])")) << "the oldest is dropped";
  // Entry 300 makes 201 pairs, and [1, "1"] at the end is dropped. That only forgets the pair: no
  // removeItem is sent, so the item stays in the feed and is not withdrawn later.
  EXPECT_TRUE(removals(bus_.standin_log()).empty());
}

}  // namespace
}  // namespace vandrell
