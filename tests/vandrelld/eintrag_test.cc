// vandrelld --eintrag as a process, against a private bus with the feed
// stand-in.
#include <gtest/gtest.h>

#include "base/bounded_text.h"
#include "bilder/cache.h"
#include "support/https_server.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::write_text;

// Runs the built program against a home directory and a session bus of its own. The members are
// destroyed in reverse order, so the bus goes before the home directory.
class TestEntry : public ::testing::Test {
 protected:
  // The surplus argument after the file name shows that further arguments do not change the
  // outcome.
  testing::ProcessResult run(const std::string& file) {
    return testing::run_process(
        {testing::vandrelld_path(), "--eintrag", file, "ignored"},
        {"HOME=" + home_.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
  }
  // Each call writes to the same status.json, so a test can have only one entry at a time; a
  // second call replaces the first.
  std::string entry(const Json& status) {
    const auto path = home_.path() / "status.json";
    write_text(path, status.dump());
    return path.string();
  }

  testing::TempHome home_;
  testing::PrivateBus bus_;
};

TEST_F(TestEntry, PostsOneItemWithoutDownloading) {
  auto standin = bus_.start_standin({"--reply", "42"});
  testing::HttpsServer server;
  const std::string cached_avatar = server.url("/avatar.png");
  const std::string missing_image = server.url("/preview.png");
  // The cache is filled from the test's own process, so its cache_dir must agree with the one the
  // child derives from HOME. The three letters are no real picture; the item only names the path.
  write_text(cache_dir() / cache_file_name(cached_avatar), "png");
  write_text(home_.config() / "account.json", R"({"instance": "m.example"})");
  const Json status = {
      {"id", "7"},
      {"content", R"(<p>Probe <a href="https://example.org/a&quot;b\c">x</a></p>)"},
      {"account", {{"display_name", "Anna"}, {"avatar_static", cached_avatar}}},
      {"media_attachments", {{{"type", "image"}, {"preview_url", missing_image}}}},
  };

  const auto result = run(entry(status));
  // The address is changed twice on its way: the entity in the href is decoded to a quote, then
  // the output puts a backslash before that quote and before the backslash already there.
  EXPECT_EQ(result.out, "Ziel: \"https://example.org/a\\\"b\\\\c\"\naddItem -> 42\n");
  EXPECT_EQ(result.status, 0);

  const auto items = testing::read_json_lines(bus_.standin_log());
  ASSERT_EQ(items.size(), 1u);
  const Json& item = items[0]["item"];
  EXPECT_EQ(item["footer"], "Mastodon (Probe)");
  EXPECT_EQ(item["title"], "Anna");
  EXPECT_EQ(item["icon"], (cache_dir() / cache_file_name(cached_avatar)).string());
  EXPECT_EQ(item["imageList"], Json::array()) << "not cached, and nothing is downloaded";
  EXPECT_EQ(item["sourceName"], "vandrell");
  EXPECT_EQ(item["sourceDisplayName"], "Mastodon");
}

// The call itself succeeds and its answer is printed, yet a negative number gives exit status 1,
// so scripts can rely on the status alone.
TEST_F(TestEntry, ANegativeItemNumberFails) {
  auto standin = bus_.start_standin({"--reply", "-1"});
  const auto result = run(entry(Json::object()));
  EXPECT_EQ(result.out, "Ziel: \"\"\naddItem -> -1\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(TestEntry, WithoutTheFeedServiceTheCallFails) {
  // The private bus runs, but nothing on it owns the feed's name. The file holds an empty list
  // instead of a status, and the program still goes on to the call.
  const auto result = run(entry(Json::array()));
  // Only the start is compared, because the wording after the error name comes from the bus.
  EXPECT_TRUE(
      result.out.starts_with("Ziel: \"\"\naddItem: org.freedesktop.DBus.Error.ServiceUnknown: "))
      << result.out;
  EXPECT_EQ(result.status, 1);
}

TEST_F(TestEntry, UnreadableFilesFailBeforeTheBus) {
  const auto missing = (home_.path() / "missing.json").string();
  // Only the path is wanted here; the valid content is overwritten at once with JSON that breaks
  // off.
  const auto not_json = entry(Json::object());
  write_text(not_json, "{\"a\": ");
  const auto directory = home_.path().string();
  const struct {
    std::string file;
    std::string line;
  } cases[] = {
      {missing, missing + ": No such file or directory\n"},
      {not_json, not_json + ": syntax error while parsing value - unexpected end of input; "
                            "expected '[', '{', or a literal at line 1 column 6\n"},
      {directory, directory + ": Is a directory\n"},
      {"", ": No such file or directory\n"},
  };
  // No bus at that address: a connection attempt would change the line.
  for (const auto& c : cases) {
    const auto result = testing::run_process(
        {testing::vandrelld_path(), "--eintrag", c.file},
        {"HOME=" + home_.path().string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.status, 1);
  }
}

TEST_F(TestEntry, WithoutABusItSaysSo) {
  const auto result = testing::run_process(
      {testing::vandrelld_path(), "--eintrag", entry(Json::object())},
      {"HOME=" + home_.path().string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  EXPECT_TRUE(result.out.starts_with("kein Sitzungsbus: ")) << result.out;
  // The first line feed must also be the last character, which rules out a second line and a
  // missing line end.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
  EXPECT_EQ(result.status, 1);
}

TEST(QuotedText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_text(""), "\"\"");
  EXPECT_EQ(quoted_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_text("z\n\t\r\x01\x7f"), "\"z\\n\\t\\r\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_text("\xC3\xA4"), "\"\xC3\xA4\"");
  // The literal is split because a hex escape takes in each hex digit that follows, so the 1 would
  // become part of it. The result shows that control characters above ASCII are escaped too, while
  // the umlaut above passes unchanged.
  EXPECT_EQ(quoted_text("\xC2\x9B"
                        "1m"),
            "\"\\u{9b}1m\"");
}

}  // namespace
}  // namespace vandrell
