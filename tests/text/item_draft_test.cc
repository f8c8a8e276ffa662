/*
 * Checks how a status or a notification becomes the draft of an item: its texts, link, avatar,
 * pictures and video flag. Two tables drive most of it, one varying the attachments for
 * status_draft, the other the kind of notification for notification_draft. A notification can
 * yield an item from its status, from its account or from the server's fallback text, and if none
 * of these applies it yields nothing. The switches in ComposeOptions decide which parts are filled
 * and whether account items exist at all. A recorded server answer closes the file as a check
 * against real data.
 */
#include "text/item_draft.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

// Without a second argument the full address is present but empty, so image("") is an attachment
// of the right type with no usable address at all.
Json image(const std::string& preview, const std::string& url = "") {
  return Json{{"type", "image"}, {"preview_url", preview}, {"url", url}};
}

// Five are two more than an item shows, so the limit is tested as well as the order. The numbers
// in the addresses tell which ones were taken.
Json five_images() {
  return Json::array({image("https://p.example/1.png"), image("https://p.example/2.png"),
                      image("https://p.example/3.png"), image("https://p.example/4.png"),
                      image("https://p.example/5.png")});
}

// The default switches with one changed.
ComposeOptions with_switch(bool ComposeOptions::*member, bool value) {
  // The pointer to member lets one helper set whichever switch a row names. The others keep their
  // defaults, so a changed default reaches these rows too.
  ComposeOptions options;
  options.*member = value;
  return options;
}

// One row: attachments and switches go in, the picture addresses in their order and the video flag
// must come out. The attachments are plain Json rather than a vector so that a row can also hand
// in something that is not a list.
struct MediaCase {
  std::string name;
  Json attachments;
  ComposeOptions options;
  std::vector<std::string> pictures;
  bool video;
};

// Makes a failing row show up by name instead of as a dump of its bytes.
void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.name;
}

class DraftMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(DraftMedia, PicturesAndVideoFlag) {
  // The status holds nothing but its attachments, so these rows also show that a draft can be made
  // without an account, content or id.
  const Json status = {{"media_attachments", GetParam().attachments}};
  const ItemDraft draft = status_draft("Mastodon", status, GetParam().options);
  EXPECT_EQ(draft.picture_urls, GetParam().pictures);
  EXPECT_EQ(draft.video, GetParam().video);
}

// The list is taken by value, so the caller's list stays as it was. The position may be at most
// the list's size: 5 on five images appends, 0 puts the attachment in front.
Json with(Json list, const Json& attachment, std::size_t at) {
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), attachment);
  return list;
}

const std::vector<std::string> kFirstThree = {"https://p.example/1.png", "https://p.example/2.png",
                                              "https://p.example/3.png"};

// The limit of three counts images, not attachments. A video at position 1 takes no place, so
// pictures 1, 2 and 3 remain, but an image without an address does take one, which leaves only 1
// and 2. A gifv after the fifth image still sets the flag, so the walk must not end once three
// pictures are found. With images switched off the flag stays false even though a video is there.
// The preview address is used first and the full one only when the preview is empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, DraftMedia,
    ::testing::Values(
        MediaCase{"first_three_of_five", five_images(), {}, kFirstThree, false},
        MediaCase{"video_after_them_still_counts",
                  with(five_images(), Json{{"type", "gifv"}}, 5),
                  {},
                  kFirstThree,
                  true},
        MediaCase{"video_among_them_is_no_picture",
                  with(five_images(), Json{{"type", "video"}, {"preview_url", "https://v/"}}, 1),
                  {},
                  kFirstThree,
                  true},
        MediaCase{"full_url_without_preview",
                  Json::array({image("", "https://p.example/full.jpeg")}),
                  {},
                  {"https://p.example/full.jpeg"},
                  false},
        MediaCase{"one_without_url_is_not_replaced",
                  with(five_images(), image(""), 1),
                  {},
                  {"https://p.example/1.png", "https://p.example/2.png"},
                  false},
        MediaCase{"type_compared_exactly",
                  with(five_images(), Json{{"type", "Image"}, {"url", "https://x/"}}, 0),
                  {},
                  kFirstThree,
                  false},
        MediaCase{"images_off_shows_no_media",
                  with(five_images(), Json{{"type", "video"}}, 0),
                  with_switch(&ComposeOptions::images, false),
                  {},
                  false},
        MediaCase{"not_an_array", Json{{"type", "image"}}, {}, {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DraftMedia, SensitiveStatusShowsNoPicturesButItsVideoFlag) {
  // The video comes last, behind five images, so the flag asked for below cannot depend on its
  // being among the first three attachments.
  Json status = {{"sensitive", true},
                 {"media_attachments", with(five_images(), Json{{"type", "video"}}, 5)}};
  const ItemDraft hidden =
      status_draft("Mastodon", status, with_switch(&ComposeOptions::content_warnings, true));
  EXPECT_TRUE(hidden.picture_urls.empty());
  EXPECT_TRUE(hidden.video);
  // The mark on the status is not enough by itself: without the content_warnings switch the same
  // status shows its first three pictures.
  EXPECT_EQ(status_draft("Mastodon", status, {}).picture_urls, kFirstThree);
}

TEST(DraftIcon, AvatarOfTheAuthorOrTheActorAndNoneWhenOff) {
  // Both addresses are given so that the test shows which one wins: the still picture is preferred
  // to the one that may move.
  const Json status = {{"account", {{"avatar_static", "https://a/s.png"}, {"avatar", "a.gif"}}}};
  EXPECT_EQ(status_draft("M", status, {}).avatar_url, "https://a/s.png");
  // The actor has no avatar_static, so its plain avatar is taken. When an actor is passed, its
  // picture replaces the author's, even with the default switches.
  const Json actor = {{"acct", "fan"}, {"avatar", "https://a/fan.png"}};
  EXPECT_EQ(status_draft("M", status, {}, &actor).avatar_url, "https://a/fan.png");
  // An empty address, not a missing value, is how a draft says that it has no avatar.
  EXPECT_EQ(status_draft("M", status, with_switch(&ComposeOptions::avatars, false)).avatar_url, "");
}

// One row: a notification and the switches go in, and either the four visible texts or no item
// must come out. An empty optional means that no item is made, which differs from an item whose
// texts are empty.
struct NotificationCase {
  std::string name;
  Json notification;
  ComposeOptions options;
  // Title, body, footer and link of the item, or nothing for no item.
  std::optional<std::vector<std::string>> shown;
};

void PrintTo(const NotificationCase& c, std::ostream* os) {
  *os << c.name;
}

class DraftNotification : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(DraftNotification, MakesTheItemOfItsKind) {
  const std::optional<ItemDraft> draft =
      notification_draft(GetParam().notification, GetParam().options);
  // The assertion ends the test if only one side has a value. If both are empty it passes, and the
  // return below then keeps the comparison from reading an empty optional.
  ASSERT_EQ(draft.has_value(), GetParam().shown.has_value());
  if (!draft) return;
  // The extra parentheses around the vector are needed because the preprocessor would otherwise
  // split the macro's arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<std::string>{draft->title, draft->body, draft->footer, draft->url}),
            *GetParam().shown);
}

// The fan and the author carry different names, so the title of an item shows which of the two was
// chosen. Neither has a display name, so the acct stands in the title.
const Json kFan = {{"acct", "fan@x.example"}, {"url", "https://x.example/@fan"}};
// The link comes from the card, since the content holds no anchor. A row that shows this address
// therefore drew on the status, while the fan's address shows that the account was used.
const Json kMine = {{"account", {{"acct", "me"}}},
                    {"content", "<p>Mein Text</p>"},
                    {"card", {{"url", "https://link.example/"}}}};

// With a status, the item takes title, text and link from it; actor_titles puts the fan in the
// title of a boost but not of a mention. Without a status, a fallback gives the text, "Mastodon"
// the title, and the link stays empty. An empty summary becomes "(kein Text)", and 600 letters are
// cut to 499 plus the ellipsis, 500 in all. A follow becomes an account item only with
// account_items on; otherwise it needs a fallback or makes none. That switch does not help other
// types, nor a favourite whose status is null.
INSTANTIATE_TEST_SUITE_P(
    Rows, DraftNotification,
    ::testing::Values(
        NotificationCase{
            "mention_names_the_author",
            {{"type", "mention"}, {"account", kFan}, {"status", kMine}},
            {},
            std::vector<std::string>{"me", "Mein Text", "Erwaehnung", "https://link.example/"}},
        NotificationCase{
            "favourite_names_the_user_without_actor_titles",
            {{"type", "favourite"}, {"account", kFan}, {"status", kMine}},
            {},
            std::vector<std::string>{"me", "Mein Text", "Favorit", "https://link.example/"}},
        NotificationCase{"boost_names_the_actor_with_actor_titles",
                         {{"type", "reblog"}, {"account", kFan}, {"status", kMine}},
                         with_switch(&ComposeOptions::actor_titles, true),
                         std::vector<std::string>{"fan@x.example", "Mein Text", "Geteilt",
                                                  "https://link.example/"}},
        NotificationCase{
            "mention_keeps_its_author_with_actor_titles",
            {{"type", "mention"}, {"account", kFan}, {"status", kMine}},
            with_switch(&ComposeOptions::actor_titles, true),
            std::vector<std::string>{"me", "Mein Text", "Erwaehnung", "https://link.example/"}},
        NotificationCase{"poll_has_its_label",
                         {{"type", "poll"}, {"status", kMine}},
                         {},
                         std::vector<std::string>{"me", "Mein Text", "Umfrage beendet",
                                                  "https://link.example/"}},
        NotificationCase{"unnamed_type_is_its_own_label",
                         {{"type", "pleroma:emoji_reaction"}, {"status", kMine}},
                         {},
                         std::vector<std::string>{"me", "Mein Text", "pleroma:emoji_reaction",
                                                  "https://link.example/"}},
        NotificationCase{
            "unnamed_type_with_status_takes_the_fallback_title",
            {{"type", "pending.favourite"},
             {"status", kMine},
             {"fallback", {{"title", "Favorit wartet"}, {"summary", "egal"}}}},
            {},
            std::vector<std::string>{"me", "Mein Text", "Favorit wartet", "https://link.example/"}},
        NotificationCase{
            "moderation_warning_with_fallback",
            {{"type", "moderation_warning"},
             {"account", kFan},
             {"fallback",
              {{"title", "Warnung"},
               {"summary", "<p>Die Moderation hat dich &quot;verwarnt&quot;.</p>"}}}},
            {},
            std::vector<std::string>{"Mastodon", "Die Moderation hat dich \"verwarnt\".",
                                     "Verwarnung", ""}},
        NotificationCase{
            "unnamed_type_with_fallback",
            {{"type", "collection_update"},
             {"fallback", {{"title", "Sammlung\ngeaendert"}, {"summary", ""}}}},
            {},
            std::vector<std::string>{"Mastodon", "(kein Text)", "Sammlung geaendert", ""}},
        NotificationCase{
            "fallback_summary_cut_to_500_scalars",
            {{"type", "x"}, {"fallback", {{"title", "T"}, {"summary", std::string(600, 'a')}}}},
            {},
            std::vector<std::string>{"Mastodon", std::string(499, 'a') + "\u2026", "T", ""}},
        NotificationCase{"moderation_warning_without_fallback",
                         {{"type", "moderation_warning"}, {"account", kFan}},
                         with_switch(&ComposeOptions::account_items, true),
                         std::nullopt},
        NotificationCase{"unnamed_type_without_status_or_fallback",
                         {{"type", "added_to_collection"}, {"account", kFan}},
                         with_switch(&ComposeOptions::account_items, true),
                         std::nullopt},
        NotificationCase{"follow_without_account_items_takes_a_fallback",
                         {{"type", "follow"},
                          {"account", kFan},
                          {"fallback", {{"summary", "Jemand folgt dir"}}}},
                         {},
                         std::vector<std::string>{"Mastodon", "Jemand folgt dir", "Folgt dir", ""}},
        NotificationCase{"follow_with_account_items",
                         {{"type", "follow"}, {"account", kFan}},
                         with_switch(&ComposeOptions::account_items, true),
                         std::vector<std::string>{"fan@x.example", "@fan@x.example", "Folgt dir",
                                                  "https://x.example/@fan"}},
        NotificationCase{"follow_request_with_account_items",
                         {{"type", "follow_request"}, {"account", {{"acct", "shy"}}}},
                         with_switch(&ComposeOptions::account_items, true),
                         std::vector<std::string>{"shy", "@shy", "Folgeanfrage", ""}},
        NotificationCase{"follow_without_account_items",
                         {{"type", "follow"}, {"account", kFan}},
                         {},
                         std::nullopt},
        NotificationCase{"status_null_makes_no_item",
                         {{"type", "favourite"}, {"account", kFan}, {"status", nullptr}},
                         with_switch(&ComposeOptions::account_items, true),
                         std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Mastodon 4.6 as recorded: a type the client did not list arrives with a
// fallback, here not even translated on that instance.
TEST(DraftNotification, RecordedFallbackMakesAnItem) {
  const Json page = Json::parse(testing::read_text(
      testing::test_data_dir() / "recorded/mastodon-py/notifications_fallback.json"));
  // Must hold before page[0] is read: on a constant Json array, an index past the end is not
  // checked.
  ASSERT_EQ(page.size(), 1u);
  const std::optional<ItemDraft> draft = notification_draft(page[0], {});
  ASSERT_TRUE(draft.has_value());
  // The item is built from the fallback alone: summary as body, title as footer, and a fixed name
  // in the title. The server's complaint about a missing translation is passed on as ordinary
  // text, since nothing marks it as an error.
  EXPECT_EQ(draft->title, "Mastodon");
  EXPECT_EQ(draft->body, "Translation missing: ja.notification_fallbacks.generic.summary_html");
  EXPECT_EQ(draft->footer,
            "Translation missing: ja.notification_fallbacks.added_to_collection.title_html");
  EXPECT_EQ(draft->timestamp, "2026-10-15T15:04:15.488Z");
  EXPECT_EQ(draft->avatar_url, "") << "the theme icon";
  EXPECT_EQ(draft->url, "");
  EXPECT_TRUE(draft->picture_urls.empty());
}

}  // namespace
}  // namespace vandrell
