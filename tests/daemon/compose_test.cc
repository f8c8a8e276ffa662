#include "daemon/compose.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "daemon/log.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/run_loop.h"
#include "support/temp_home.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::run_loop;
using testing::TempHome;
using testing::write_text;

// Composition with a spent budget: only pictures seeded into the cache
// can appear, and nothing touches the network.
class Compose : public ::testing::Test {
 protected:
  FeedItem compose(const std::string& status_json, const std::string& footer = "Mastodon") {
    const Json status = Json::parse(status_json);
    return run_loop(loop, compose_item(footer, status, budget, account, FilterVerdict{}));
  }

  std::string seed(const std::string& url) {
    const fs::path path = cache_dir() / cache_file_name(url);
    write_text(path, "picture");
    return path.string();
  }

  TempHome home;
  asio::io_context loop;
  ImageBudget budget{HttpsClient{nullptr}, 0, nullptr};
  AccountFile account{Json{{"instance", "social.example"}}};
};

struct TextCase {
  std::string name;
  std::string status;
  std::string title;
  std::string body;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ComposeText : public Compose, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ComposeText, TitleAndBody) {
  const FeedItem item = compose(GetParam().status);
  EXPECT_EQ(item.title, GetParam().title);
  EXPECT_EQ(item.body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeText,
    ::testing::Values(
        TextCase{"display_name", R"({"account":{"display_name":" Ann &amp; Bo ","acct":"ann"},
                 "content":"<p>Hallo &amp; tsch&#39;uess</p>"})",
                 " Ann &amp; Bo ", "Hallo & tsch'uess"},
        TextCase{"acct", R"({"account":{"display_name":"","acct":"ann@x.example"},"content":"x"})",
                 "ann@x.example", "x"},
        TextCase{"nothing", R"({"account":{"display_name":"","acct":""},"content":"x"})", "?", "x"},
        TextCase{"no_account", R"({"account":"not an object","content":"x"})", "?", "x"},
        TextCase{"blank_content", R"({"account":{"acct":"a"},"content":"<p> </p>"})", "a",
                 "(kein Text)"},
        TextCase{"content_not_text", R"({"account":{"acct":"a"},"content":7})", "a", "(kein Text)"},
        TextCase{"boost", R"({"account":{"display_name":"Bo"},"content":"Boost text",
                 "reblog":{"account":{"acct":"cy@z.example"},"content":"<p>Original</p>"}})",
                 "Bo \u21bb cy@z.example", "Original"},
        TextCase{"boost_of_unnamed", R"({"account":{"acct":"bo"},"content":"mine",
                 "reblog":{"account":{},"content":""}})",
                 "bo \u21bb ?", "(kein Text)"},
        TextCase{"reblog_null", R"({"account":{"acct":"bo"},"content":"own","reblog":null})", "bo",
                 "own"}));

TEST_F(Compose, CachedAvatarOfTheBoosterBecomesTheIcon) {
  const std::string icon = seed("https://files.example/static.png");
  const FeedItem item = compose(R"({"account":{"acct":"bo",
      "avatar_static":"https://files.example/static.png","avatar":"https://files.example/a.gif"},
      "reblog":{"account":{"acct":"cy","avatar":"https://files.example/cy.png"}}})");
  EXPECT_EQ(item.icon, icon);
}

TEST_F(Compose, IconFallsBackToTheThemeIcon) {
  seed("https://files.example/a.gif");
  EXPECT_EQ(compose(R"({"account":{"avatar":"https://files.example/a.gif"}})").icon,
            compose(R"({"account":{"avatar_static":"https://files.example/a.gif"}})").icon);
  EXPECT_EQ(compose(R"({"account":{"avatar":"https://files.example/uncached.png"}})").icon,
            kDefaultIcon);
  EXPECT_EQ(compose(R"({"account":{"acct":"no avatar"}})").icon, kDefaultIcon);
  account = AccountFile{Json{{"avatars", false}}};
  EXPECT_EQ(compose(R"({"account":{"avatar":"https://files.example/a.gif"}})").icon, kDefaultIcon);
}

constexpr const char* kMediaStatus = R"({"media_attachments":[
    {"type":"image","preview_url":"https://files.example/one.png"},
    {"type":"video","preview_url":"https://files.example/two.png"},
    {"type":"image","preview_url":"https://files.example/missing.png"},
    {"type":"Image","preview_url":"https://files.example/one.png"},
    {"type":"image","preview_url":"","url":"https://files.example/full.jpeg"},
    {"type":"gifv"}]})";

TEST_F(Compose, ImagesInAttachmentOrderAndTheVideoFlag) {
  const std::string one = seed("https://files.example/one.png");
  const std::string full = seed("https://files.example/full.jpeg");
  seed("https://files.example/two.png");
  const FeedItem item = compose(kMediaStatus);
  EXPECT_EQ(item.image_list, (std::vector<std::string>{one, full}));
  EXPECT_TRUE(item.video);
}

TEST_F(Compose, ImagesSwitchedOffShowNoMediaAtAll) {
  seed("https://files.example/one.png");
  account = AccountFile{Json{{"images", false}}};
  const FeedItem item = compose(kMediaStatus);
  EXPECT_TRUE(item.image_list.empty());
  EXPECT_FALSE(item.video);
}

TEST_F(Compose, BoostShowsTheMediaAndLinkOfTheBoostedStatus) {
  const std::string shown = seed("https://files.example/boosted.png");
  seed("https://files.example/own.png");
  const FeedItem item = compose(R"({
      "media_attachments":[{"type":"image","preview_url":"https://files.example/own.png"}],
      "card":{"url":"https://own.example/"},
      "reblog":{"media_attachments":[{"type":"image","url":"https://files.example/boosted.png"}],
                "card":{"url":"https://boosted.example/"}}})");
  EXPECT_EQ(item.image_list, std::vector<std::string>{shown});
  EXPECT_EQ(item.url, "https://boosted.example/");
}

TEST_F(Compose, LinkSkipsProfilesOnTheAccountsInstance) {
  const std::string status = R"({"content":
      "<p><a href=\"https://social.example/@ann\">@ann</a> <a href=\"https://read.example/x\">x</a></p>"})";
  EXPECT_EQ(compose(status).url, "https://read.example/x");
  EXPECT_EQ(compose(R"({"content":"plain"})").url, "");
}

TEST_F(Compose, TimestampIsCopiedOrTheCurrentUtcTime) {
  EXPECT_EQ(compose(R"({"created_at":"2024-02-29T23:59:59.123Z"})").timestamp,
            "2024-02-29T23:59:59.123Z");
  EXPECT_EQ(compose(R"({"created_at":"kein Datum"})").timestamp, "kein Datum");
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const char* status :
       {R"({})", R"({"created_at":""})", R"({"created_at":null})", R"({"created_at":1700000000})",
        R"({"reblog":{"created_at":"2020-01-01T00:00:00Z"}})"}) {
    EXPECT_TRUE(std::regex_match(compose(status).timestamp, utc)) << status;
  }
}

TEST_F(Compose, FooterIsTheCallersLabel) {
  EXPECT_EQ(compose("{}", "Mastodon (Probe)").footer, "Mastodon (Probe)");
}

// Two items of one pass share one budget: the first spends it, the second
// still shows the avatar that is now cached but not its new picture.
TEST(ComposeDownloads, ItemsOfAPassShareTheBudget) {
  TempHome home;
  HttpsServer server;
  asio::io_context loop;
  asio::thread_pool workers{1};
  ImageBudget budget{make_client(testing::curl_global(), loop).value(), 2, &workers, &write_log};
  const AccountFile account;
  const std::string avatar = server.url("/_/bytes?size=20");
  auto status = [&](const std::string& picture) {
    return Json{{"account", {{"avatar", avatar}}},
                {"media_attachments", {{{"type", "image"}, {"url", server.url(picture)}}}}};
  };
  const Json first = status("/_/bytes?size=30");
  const Json second = status("/_/bytes?size=40");
  const FeedItem one =
      run_loop(loop, compose_item("Mastodon", first, budget, account, FilterVerdict{}));
  const FeedItem two =
      run_loop(loop, compose_item("Mastodon", second, budget, account, FilterVerdict{}));
  EXPECT_EQ(one.icon, (cache_dir() / cache_file_name(avatar)).string());
  EXPECT_EQ(one.image_list.size(), 1u);
  EXPECT_EQ(two.icon, one.icon);
  EXPECT_TRUE(two.image_list.empty());
  EXPECT_EQ(budget.remaining, 0u);
}

TEST(NotificationLabel, NamesTheKnownTypesAndPassesOthersThrough) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"type", "mention"}}, "Erwaehnung"},
      {Json{{"type", "favourite"}}, "Favorit"},
      {Json{{"type", "reblog"}}, "Geteilt"},
      {Json{{"type", "follow"}}, "Folgt dir"},
      {Json{{"type", "pleroma:emoji_reaction"}}, "pleroma:emoji_reaction"},
      {Json{{"type", "Mention"}}, "Mention"},
      {Json{{"type", 3}}, ""},
      {Json::object(), ""},
      {Json::array(), ""},
  };
  for (const auto& [notification, label] : cases) {
    EXPECT_EQ(notification_label(notification), label) << notification.dump();
  }
}

}  // namespace
}  // namespace vandrell
