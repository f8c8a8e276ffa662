// The user's server-side filters and the notification types, end to end:
// the poll loop against a real bus with the feed stand-in and a loopback
// instance that marks statuses as Mastodon 4.x does and sends fallbacks
// as Mastodon 4.6 does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/poll_fixture.h"

namespace vandrell {
namespace {

using testing::PollLoopTest;
using testing::read_text;
using testing::write_text;

// Body, footer and picture count of each posted item, in posting order.
struct Shown {
  std::string body;
  std::string footer;
  std::size_t pictures;

  // Lets EXPECT_EQ compare whole vectors of items, order included; a member added to Shown joins
  // the comparison by itself.
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this through the namespace of Shown, so it has to stay in the same one; without
// it a failed comparison prints raw bytes.
void PrintTo(const Shown& shown, std::ostream* os) {
  *os << "{" << shown.body << " | " << shown.footer << " | " << shown.pictures << "}";
}

// Expects each line to hold an item with body, footer and imageList. The lines are const, so a
// missing key is not filled in, and lines of another kind have to be filtered out before the call.
std::vector<Shown> shown(const std::vector<Json>& lines) {
  std::vector<Shown> items;
  for (const Json& line : lines) {
    const Json& item = line["item"];
    items.push_back({item["body"].get<std::string>(), item["footer"].get<std::string>(),
                     item["imageList"].size()});
  }
  return items;
}

class FiltersLoop : public PollLoopTest {
 protected:
  // The pictures of testing::filtered_home under /a.
  void serve_pictures() {
    // Filtered statuses get their files too, so an item without a picture comes from the filter
    // and not from a failed download.
    for (int id = 90; id <= 106; ++id) {
      write_text(root_ / "a" / (std::to_string(id) + ".png"), "picture " + std::to_string(id));
    }
  }
};

TEST_F(FiltersLoop, HomePageHiddenWarnedAndBlurredAsTheServerMarksIt) {
  auto standin = bus_.start_standin();
  serve_pictures();
  serve_home(testing::filtered_home(server_->url("/a")));
  // With an interval of 120 a pass takes two slices, so the three slices below cover two passes:
  // the second begins after slice 2 and ends at slice 3. Mentions are off to keep notification
  // requests out of the list checked below.
  set_account({{"last_home", "99"}, {"mentions", false}, {"interval", 120}});
  EXPECT_EQ(run_loop(3), 0);

  // Oldest first. Of the seven ids 100 to 106 five become items: a warned status shows only its
  // filter's title, 104 keeps its text but loses its picture, and the two hidden ones leave no
  // item.
  EXPECT_EQ(shown(posted()), (std::vector<Shown>{
                                 {"Gefiltert: Zitat", "Mastodon", 0},
                                 {"Text 101", "Mastodon", 1},
                                 {"Text 103", "Mastodon", 1},
                                 {"Text 104", "Mastodon (Medien gefiltert)", 0},
                                 {"Gefiltert: Spoiler", "Mastodon", 0},
                             }))
      << "the second pass posts nothing again";
  for (const Json& line : posted()) {
    EXPECT_EQ(line["item"]["title"], "u");
    EXPECT_EQ(line["types"].size(), 9u);
  }
  // Filtered pictures are not even fetched; both passes ask from the marker.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "/api/v1/timelines/home?limit=20&since_id=99",
                            "/a/101.png",
                            "/a/103.png",
                            "/api/v1/timelines/home?limit=20&since_id=106",
                        }));
  // The hidden ones are handled: the marker moved past the newest of them.
  EXPECT_EQ(account().last_home(), "106");
  // Looks only for presence, so neither the order nor further ids matter here.
  const Json handled = state_file()["home"]["handled"];
  for (const char* id : {"106", "105", "104", "103", "102", "101", "100"}) {
    EXPECT_NE(std::find(handled.begin(), handled.end(), Json(id)), handled.end()) << id;
  }
  // The whole log is compared: hiding, warning and leaving out pictures write no line of their
  // own.
  EXPECT_EQ(log_lines(), std::vector<std::string>{"neue Fassung installiert, dieser Dienst endet"});
}

TEST_F(FiltersLoop, NotificationsFilteredInTheirContextAndExplainedByFallbacks) {
  auto standin = bus_.start_standin();
  Json recorded = Json::parse(
      read_text(testing::test_data_dir() / "recorded/mastodon-py/notifications_fallback.json"))[0];
  // The new id makes the recorded entry the newest of the page, which runs from n7 down to n2.
  recorded["id"] = "n7";
  Json hidden = testing::status("82", "m");
  hidden["filtered"] = Json::array({testing::filter_result("Leise", "hide", {"notifications"})});
  // The hide rule covers only the home context and must not apply here. If contexts were ignored,
  // n5 would vanish instead of showing the title of its warn rule.
  Json warned = testing::status("81", "m");
  warned["filtered"] = Json::array({testing::filter_result("Nur Start", "hide", {"home"}),
                                    testing::filter_result("Laut", "warn", {"notifications"})});
  serve_notifications(Json::array({
      recorded,
      {{"id", "n6"}, {"type", "mention"}, {"status", hidden}},
      {{"id", "n5"}, {"type", "mention"}, {"status", warned}},
      {{"id", "n4"},
       {"type", "moderation_warning"},
       {"created_at", "2026-12-15T07:00:00.000Z"},
       {"moderation_warning", {{"action", "none"}, {"text", "Bitte freundlich bleiben"}}},
       {"fallback", {{"title", "Warnung"}, {"summary", "Du hast eine Verwarnung erhalten."}}}},
      {{"id", "n3"}, {"type", "collection_update"}, {"account", {{"acct", "x"}}}},
      {{"id", "n2"}, {"type", "status"}, {"status", testing::status("80", "neu")}},
  }));
  // With home off, the single request expected below can only be the one for notifications.
  set_account({{"last_notification", "n0"}, {"home", false}});
  EXPECT_EQ(run_loop(1), 0);

  // From the oldest: n2, n4, n5, n7. For n4 and n7 the fallback's summary becomes the body and its
  // title the footer, taken as sent even where the server's own translation is missing.
  EXPECT_EQ(
      shown(posted()),
      (std::vector<Shown>{
          {"Text 80", "Neuer Beitrag", 0},
          {"Du hast eine Verwarnung erhalten.", "Verwarnung", 0},
          {"Gefiltert: Laut", "Erwaehnung", 0},
          {"Translation missing: ja.notification_fallbacks.generic.summary_html",
           "Translation missing: ja.notification_fallbacks.added_to_collection.title_html", 0},
      }))
      << "the hidden mention and the unknown type without fallback make no item";
  // Stops the test here if items are missing, since the checks below index into the list.
  ASSERT_EQ(posted().size(), 4u);
  // Item 1 is n4, which has neither account nor status: the title is the general one and the time
  // is the notification's created_at.
  EXPECT_EQ(posted()[1]["item"]["title"], "Mastodon");
  EXPECT_EQ(posted()[1]["item"]["icon"], "icon-m-content-description");
  EXPECT_EQ(posted()[1]["item"]["timestamp"], "2026-12-15T07:00:00.000Z");
  EXPECT_EQ(requests(), std::vector<std::string>{testing::notifications_request("&since_id=n0")});
  EXPECT_EQ(account().last_notification(), "n7");
  // Six handled against four posted: n3 and n6 count as well, though they made no item.
  EXPECT_EQ(state_file()["notifications"]["handled"].size(), 6u);
}

}  // namespace
}  // namespace vandrell
