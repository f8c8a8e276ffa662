#include "feed/feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "feed/bus_calls.h"
#include "feed/item_message.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::ChildProcess;
using testing::PrivateBus;
using testing::read_json_lines;
using testing::run_until_done;

class FeedBus : public ::testing::Test {
 protected:
  // The default serves plain TEST_F tests; a derived fixture passes a setup of its own, since the
  // bus starts with the fixture.
  explicit FeedBus(const testing::BusSetup& setup = {}) : bus_(setup) {}

  BusConnection connect() {
    Result<BusConnection> bus = run_until_done(loop, connect_bus(loop, bus_.address()));
    // Throws because ASSERT macros only work in functions returning void; googletest reports the
    // exception as a failure of the test.
    if (!bus) throw std::runtime_error(error_chain(bus.error()));
    return *bus;
  }
  Result<std::uint32_t> claim(BusConnection& bus) {
    return run_until_done(loop, claim_bus_name(bus));
  }
  Result<std::int64_t> add(BusConnection& bus, const FeedItem& item) {
    return run_until_done(loop, send_item(bus, item));
  }
  // Takes the connection and the item by value, because the coroutine may run on after the calling
  // expression has ended: the tests below start it in the background with a temporary item.
  // References would dangle then.
  static asio::awaitable<Result<std::int64_t>> send_item(BusConnection bus, FeedItem item) {
    Result<FeedProxy> proxy = co_await open_event_feed(bus);
    if (!proxy) co_return proxy.error();
    co_return co_await add_feed_item(*proxy, item, "vandrell", "Mastodon");
  }

  // Outlives every connection a test makes (they are locals of the test).
  asio::io_context loop{1};
  PrivateBus bus_;
};

// Sets every text and just as many pictures as the feed shows, so nothing is cut unless a test
// changes a field.
FeedItem full_item() {
  return FeedItem{.icon = "/home/user/.cache/vandrell/a.png",
                  .title = "Anna",
                  .body = "Hallo Welt",
                  .image_list = {"/x/1.jpg", "/x/2.jpg", "/x/3.jpg"},
                  .timestamp = "2024-05-01 12:00:00",
                  .footer = "Mastodon",
                  .video = false,
                  .url = "https://example.social/@anna/1"};
}

TEST_F(FeedBus, SecondClaimOnOneBusGetsExists) {
  BusConnection first = connect();
  BusConnection second = connect();
  const Result<std::uint32_t> one = claim(first);
  const Result<std::uint32_t> two = claim(second);
  ASSERT_TRUE(one.ok()) << error_chain(one.error());
  ASSERT_TRUE(two.ok()) << error_chain(two.error());
  // The bus answers RequestName with 1 for the new owner and 3 for a name that is taken. A claim
  // that was willing to queue would get 2 in place of 3.
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(*two, 3u);
}

asio::awaitable<bool> name_has_owner(BusConnection bus) {
  Result<DbusMessage> request = bus_method_call("NameHasOwner");
  // libdbus wants the address of the string pointer, not the string, so the pointer needs a
  // variable of its own.
  const char* name = kBusName.data();
  dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Result<DbusMessage> reply = co_await connection_of(bus).call(std::move(*request));
  // Starts as owned, so a failed call or an unreadable reply makes the caller go on polling and
  // not take the name for free.
  dbus_bool_t owned = TRUE;
  if (reply)
    dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID);
  co_return owned != 0;
}

TEST_F(FeedBus, ClaimSucceedsAgainOnceTheOwnerHasGone) {
  std::optional<BusConnection> first = connect();
  BusConnection watcher = connect();
  ASSERT_EQ(*claim(*first), 1u);
  // The watcher is refused and not queued; a queued watcher would inherit the name when the first
  // owner goes, and the third claim could not get 1.
  ASSERT_EQ(*claim(watcher), 3u);
  first.reset();  // closing the connection makes the bus drop the name
  // The bus notices the closed connection in its own time, so the test polls: at most 500 pauses
  // of 5 ms, 2.5 s in all plus the calls. If the name is still taken then, the claim below fails
  // the test.
  for (int i = 0; i < 500 && run_until_done(loop, name_has_owner(watcher)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  BusConnection third = connect();
  const Result<std::uint32_t> again = claim(third);
  ASSERT_TRUE(again.ok()) << error_chain(again.error());
  EXPECT_EQ(*again, 1u);
}

// The stand-in is built from the same names as the daemon, so a wrong name
// on both sides would still meet there. A monitor of the bus sees the
// messages as they are sent: the names and the flags are pinned here as
// the phone's feed and the bus define them.
TEST_F(FeedBus, TheWireNamesAndFlagsAreThePhones) {
  ChildProcess standin = bus_.start_standin();
  ChildProcess monitor =
      ChildProcess::spawn({"dbus-monitor", "--address", bus_.address()}, bus_.dir() / "monitor");
  // A monitor is told that it lost its own name once it sees everything.
  ASSERT_TRUE(monitor.wait_for_output("member=NameLost"));
  BusConnection bus = connect();
  ASSERT_EQ(*claim(bus), 1u);
  ASSERT_TRUE(add(bus, full_item()).ok());
  // The monitor is a process of its own and prints with a delay. The answer comes after both
  // calls, so once it is in the output the calls are too, and the text may be read.
  ASSERT_TRUE(monitor.wait_for_output("int64 ")) << "the answer to addItem";
  const std::string seen = testing::read_text(monitor.output());

  // The 4 is the flag for not waiting in the queue of a taken name.
  const std::regex claim_call(
      R"(destination=org\.freedesktop\.DBus serial=\d+ path=/org/freedesktop/DBus; )"
      R"(interface=org\.freedesktop\.DBus; member=RequestName\n)"
      R"(   string "org\.quorlin\.Vandrell"\n   uint32 4\n)");
  EXPECT_TRUE(std::regex_search(seen, claim_call)) << seen;
  const std::regex add_call(
      R"(destination=com\.nokia\.home\.EventFeed serial=\d+ path=/eventfeed; )"
      R"(interface=com\.nokia\.home\.EventFeed; member=addItem\n   array \[\n)");
  EXPECT_TRUE(std::regex_search(seen, add_call)) << seen;
}

// Texts of any content reach the feed in a form every bus of the phone's
// age accepts, and no more pictures than the feed shows.
TEST_F(FeedBus, ItemTextsAreBoundedAndFreeOfNoncharacters) {
  ChildProcess standin = bus_.start_standin();
  BusConnection bus = connect();
  FeedItem item = full_item();
  // U+FFFE, U+FFFF, U+FDD0, U+FDEF and U+1FFFE go; U+FDCF and U+FFFD stay.
  item.footer =
      "a\xEF\xBF\xBE b\xEF\xBF\xBF c\xEF\xB7\x90 d\xEF\xB7\xAF e\xF0\x9F\xBF\xBE "
      "f\xEF\xB7\x8F g\xEF\xBF\xBD";
  // 3 + 8001 = 8004 scalar values, four over the bound; at two bytes each, the umlauts also tell a
  // count of characters from a count of bytes.
  std::string long_path = "/x/";
  for (int i = 0; i < 8001; ++i) long_path += "\xC3\xA4";
  item.icon = long_path;
  item.image_list.clear();
  for (int i = 0; i < 25; ++i) item.image_list.push_back("/x/" + std::to_string(i) + ".jpg");

  const Result<std::int64_t> number = add(bus, item);
  ASSERT_TRUE(number.ok()) << error_chain(number.error());
  const std::vector<Json> lines = read_json_lines(bus_.standin_log());
  ASSERT_EQ(lines.size(), 1u);
  const Json& sent = lines[0]["item"];
  const std::string fffd = "\xEF\xBF\xBD";
  // Each noncharacter turns into one U+FFFD whatever its length: U+1FFFE has four bytes and its
  // replacement three.
  EXPECT_EQ(sent["footer"], "a" + fffd + " b" + fffd + " c" + fffd + " d" + fffd + " e" + fffd +
                                " f\xEF\xB7\x8F g" + fffd);
  EXPECT_EQ(sent["imageList"], Json({"/x/0.jpg", "/x/1.jpg", "/x/2.jpg"}))
      << "the feed shows three";
  // 3 + 7996 + 1 for the ellipsis = 8000.
  std::string kept_path = "/x/";
  for (int i = 0; i < 7996; ++i) kept_path += "\xC3\xA4";
  EXPECT_EQ(sent["icon"], kept_path + "\xE2\x80\xA6")
      << "8000 scalar values, the ellipsis one of them";
}

TEST_F(FeedBus, ItemTravelsWithTenKeysAndNineWithoutALink) {
  ChildProcess standin = bus_.start_standin();
  BusConnection bus = connect();
  // One item with everything set and one left at its defaults. Empty texts and an empty picture
  // list are still sent, but an empty link drops its key.
  const struct {
    FeedItem item;
    Json values;
  } cases[] = {
      {full_item(),
       {{"icon", "/home/user/.cache/vandrell/a.png"},
        {"title", "Anna"},
        {"body", "Hallo Welt"},
        {"imageList", {"/x/1.jpg", "/x/2.jpg", "/x/3.jpg"}},
        {"timestamp", "2024-05-01 12:00:00"},
        {"footer", "Mastodon"},
        {"video", false},
        {"url", "https://example.social/@anna/1"},
        {"sourceName", "vandrell"},
        {"sourceDisplayName", "Mastodon"}}},
      {FeedItem{},
       {{"icon", ""},
        {"title", ""},
        {"body", ""},
        {"imageList", Json::array()},
        {"timestamp", ""},
        {"footer", ""},
        {"video", false},
        {"sourceName", "vandrell"},
        {"sourceDisplayName", "Mastodon"}}},
  };
  // D-Bus signatures: s is a string, as an array of strings, b a boolean. The link is left out at
  // first, as in the second item.
  Json types = {{"icon", "s"},       {"title", "s"},      {"body", "s"},
                {"imageList", "as"}, {"timestamp", "s"},  {"footer", "s"},
                {"video", "b"},      {"sourceName", "s"}, {"sourceDisplayName", "s"}};
  for (const auto& c : cases) {
    const Result<std::int64_t> number = add(bus, c.item);
    ASSERT_TRUE(number.ok()) << error_chain(number.error());
  }
  const std::vector<Json> lines = read_json_lines(bus_.standin_log());
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["item"], cases[i].values) << i;
    EXPECT_EQ(lines[i]["reply"], i + 1) << "the stand-in counts up by default";
  }
  // The order matters: types fits the item without a link until the next line adds the url key for
  // the first one.
  EXPECT_EQ(lines[1]["types"], types);
  types["url"] = "s";
  EXPECT_EQ(lines[0]["types"], types);
  EXPECT_NE(testing::read_text(standin.output()).find("  title (s): \"Anna\""), std::string::npos);
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Texts of several bytes per character make a cut in the middle of one visible.
const std::string kUmlaut = "\xC3\xA4";
const std::string kFace = "\xF0\x9F\x98\x80";  // four bytes
// Three bytes, which count against a field's bound.
const std::string kEllipsis = "\xE2\x80\xA6";

// One item over a bound, and what the feed must receive of it.
struct OversizedCase {
  // Becomes part of the test's name, so only letters, digits and underscores may be used.
  std::string name;
  // Applied to a full_item(), so the other fields stay small unless the case changes them as well.
  std::function<void(FeedItem&)> change;
  std::function<void(const Json& sent)> expect;
};

void PrintTo(const OversizedCase& c, std::ostream* os) {
  *os << c.name;
}

// Through a bus that drops any client sending a message above 60 KiB, as
// a phone's bus with a small limit would: every item arrives, bounded.
class FeedBounds : public FeedBus, public ::testing::WithParamInterface<OversizedCase> {
 protected:
  // small_limit() is static because it runs before the base, and so before this object, is built.
  FeedBounds() : FeedBus(small_limit()) {}
  static testing::BusSetup small_limit() {
    testing::BusSetup setup;
    // The bus gets the very bound the sender works to, so a message even slightly over it costs
    // the connection and add() fails.
    setup.max_message_size = kItemMessageMax;
    return setup;
  }
};

TEST_P(FeedBounds, EveryItemArrivesWithinItsBounds) {
  ChildProcess standin = bus_.start_standin();
  BusConnection bus = connect();
  FeedItem item = full_item();
  GetParam().change(item);
  const Result<std::int64_t> number = add(bus, item);
  ASSERT_TRUE(number.ok()) << error_chain(number.error());
  const std::vector<Json> lines = read_json_lines(bus_.standin_log());
  ASSERT_EQ(lines.size(), 1u);
  GetParam().expect(lines[0]["item"]);
}

// Long paths: 28 KB of icon, and three pictures of `bytes` each.
void crowd(FeedItem& item, std::size_t picture_bytes) {
  // 3 + 7000 * 4 = 28003 bytes but only 7003 scalar values, so the bound of 8000 values leaves the
  // icon whole.
  item.icon = "/i/" + repeated(kFace, 7000);
  item.image_list.clear();
  for (char n : {'1', '2', '3'}) {
    // The number in the path tells the pictures apart after some are dropped. The size is divided
    // by the four bytes of kFace, so picture_bytes should be a multiple of 4.
    item.image_list.push_back(std::string{"/p"} + n + repeated(kFace, picture_bytes / 4));
  }
  item.body = repeated("x", 20000);
}

// A cut field keeps its bound with the ellipsis included. 600 umlauts are 1200 bytes; 1024 - 3
// leaves 1021, room for 510 whole ones, so 1023 bytes are sent. The footer keeps 256 - 3 = 253
// letters. The timestamp cases are 19 + 46 = 65 and 19 + 45 = 64 bytes, the links 18 + 2031 = 2049
// and 18 + 2030 = 2048, each pair lying on both sides of its bound.
INSTANTIATE_TEST_SUITE_P(
    Rows, FeedBounds,
    ::testing::Values(
        OversizedCase{
            "title_cut_at_1_KiB", [](FeedItem& item) { item.title = repeated(kUmlaut, 600); },
            [](const Json& sent) { EXPECT_EQ(sent["title"], repeated(kUmlaut, 510) + kEllipsis); }},
        OversizedCase{"title_of_1_KiB_kept",
                      [](FeedItem& item) { item.title = repeated("t", 1024); },
                      [](const Json& sent) { EXPECT_EQ(sent["title"], repeated("t", 1024)); }},
        OversizedCase{
            "footer_cut_at_256_bytes", [](FeedItem& item) { item.footer = repeated("f", 257); },
            [](const Json& sent) { EXPECT_EQ(sent["footer"], repeated("f", 253) + kEllipsis); }},
        OversizedCase{
            "timestamp_over_64_bytes_is_now",
            [](FeedItem& item) { item.timestamp = "2024-05-01T12:00:00" + repeated("0", 46); },
            [](const Json& sent) {
              // The time of sending cannot be known here, so only its form is checked: UTC to the
              // second.
              const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
              EXPECT_TRUE(std::regex_match(sent["timestamp"].get<std::string>(), utc))
                  << sent["timestamp"];
            }},
        OversizedCase{
            "timestamp_of_64_bytes_kept",
            [](FeedItem& item) { item.timestamp = "2024-05-01T12:00:00" + repeated("0", 45); },
            [](const Json& sent) {
              EXPECT_EQ(sent["timestamp"], "2024-05-01T12:00:00" + repeated("0", 45));
            }},
        OversizedCase{"link_over_2048_bytes_left_out",
                      [](FeedItem& item) { item.url = "https://x.example/" + repeated("l", 2031); },
                      [](const Json& sent) {
                        // An overlong link is dropped whole, since a shortened one would lead
                        // elsewhere.
                        EXPECT_FALSE(sent.contains("url"));
                        EXPECT_EQ(sent.size(), 9u);
                      }},
        OversizedCase{"link_of_2048_bytes_kept",
                      [](FeedItem& item) { item.url = "https://x.example/" + repeated("l", 2030); },
                      [](const Json& sent) {
                        EXPECT_EQ(sent["url"], "https://x.example/" + repeated("l", 2030));
                      }},
        OversizedCase{"body_gets_the_rest_of_60_KiB",
                      [](FeedItem& item) { item.body = repeated("x", 100000); },
                      [](const Json& sent) {
                        const std::string body = sent["body"];
                        EXPECT_TRUE(body.ends_with(kEllipsis));
                        // Bounds the loss from below: the other fields, the keys and the header
                        // together take less than 1000 bytes, and the body has to fill what
                        // remains.
                        EXPECT_GT(body.size(), kItemMessageMax - 1000) << "the rest is small";
                      }},
        OversizedCase{"body_cut_at_a_scalar_boundary",
                      [](FeedItem& item) { item.body = repeated(kFace, 30000); },
                      [](const Json& sent) {
                        const std::string body = sent["body"];
                        // Has to stop the check here: with a body under three bytes the
                        // subtraction below would wrap around.
                        ASSERT_TRUE(body.ends_with(kEllipsis));
                        // Rebuilds the body from its own length: whole faces of four bytes and
                        // then the ellipsis. A face cut in two would make the texts differ.
                        EXPECT_EQ(body, repeated(kFace, (body.size() - 3) / 4) + kEllipsis);
                        EXPECT_GT(body.size(), kItemMessageMax - 1000);
                      }},
        OversizedCase{"pictures_stay_while_the_body_can_shrink",
                      [](FeedItem& item) { crowd(item, 8000); },
                      [](const Json& sent) {
                        // Icon and pictures take 28003 + 3 * 8003 = 52012 of 61440 bytes. That
                        // leaves somewhat over 9000 for the body, which is cut from 20000 so that
                        // all three pictures can stay.
                        EXPECT_EQ(sent["imageList"].size(), 3u);
                        const std::string body = sent["body"];
                        EXPECT_TRUE(body.ends_with(kEllipsis));
                        EXPECT_GT(body.size(), 5000u);
                      }},
        OversizedCase{"pictures_dropped_from_the_end", [](FeedItem& item) { crowd(item, 12000); },
                      [](const Json& sent) {
                        // With three pictures of 12003 bytes the paths alone come to 64012, over
                        // 61440 even with no body. Two make 52009, which fits and again leaves the
                        // body some 9000 bytes.
                        ASSERT_EQ(sent["imageList"].size(), 2u);
                        EXPECT_TRUE(sent["imageList"][1].get<std::string>().starts_with("/p2"));
                        EXPECT_GT(sent["body"].get<std::string>().size(), 5000u)
                            << "the body gets what the third picture left";
                      }}),
    [](const auto& info) { return info.param.name; });

TEST_F(FeedBus, TextsAreMadeFitForDbus) {
  ChildProcess standin = bus_.start_standin();
  BusConnection bus = connect();
  FeedItem item;
  // The length is given because the constructor would otherwise stop at the NUL. D-Bus strings
  // cannot hold one, so it is removed without a replacement.
  item.title = std::string("A\0B", 3);
  // Neither byte can begin a UTF-8 sequence, so each gets a U+FFFD of its own.
  item.body = "kaputt \xff\xfe ende";
  // The second entry is a lead byte with nothing after it; it is repaired to one U+FFFD and the
  // entry stays in the list.
  item.image_list = {std::string("/x/\0a.png", 9), "\xc3"};
  // Valid UTF-8, but older buses refuse it and drop the sender.
  item.url = "\xef\xbf\xbe noncharacter";
  const Result<std::int64_t> number = add(bus, item);
  ASSERT_TRUE(number.ok()) << error_chain(number.error());
  const std::vector<Json> lines = read_json_lines(bus_.standin_log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["item"]["title"], "AB");
  EXPECT_EQ(lines[0]["item"]["body"], "kaputt \xef\xbf\xbd\xef\xbf\xbd ende");
  EXPECT_EQ(lines[0]["item"]["imageList"], Json({"/x/a.png", "\xef\xbf\xbd"}));
  EXPECT_EQ(lines[0]["item"]["url"], "\xef\xbf\xbd noncharacter");
}

struct ReplyCase {
  std::vector<std::string> standin_args;
  // Empty when the call has to fail; error is looked at only then.
  std::optional<std::int64_t> number;
  std::string error;  // a part of the error text when no number
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.standin_args);
}

class FeedReply : public FeedBus, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FeedReply, OnlyAnInt64ReplyIsANumber) {
  ChildProcess standin = bus_.start_standin(GetParam().standin_args);
  BusConnection bus = connect();
  const Result<std::int64_t> number = add(bus, full_item());
  if (GetParam().number) {
    ASSERT_TRUE(number.ok()) << error_chain(number.error());
    EXPECT_EQ(*number, *GetParam().number);
  } else {
    ASSERT_FALSE(number.ok()) << *number;
    EXPECT_NE(number.error().message().find(GetParam().error), std::string::npos)
        << number.error().message();
  }
}

// -1 is a number like any other and not a sign of failure. An int32 (signature i) is refused and
// not widened, and a reply without arguments has the empty signature. An error reply comes through
// as its name, a colon and its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedReply,
    ::testing::Values(ReplyCase{{"--reply", "42"}, 42, ""}, ReplyCase{{"--reply", "-1"}, -1, ""},
                      ReplyCase{{"--wrong-signature"}, std::nullopt, "Signatur \"i\""},
                      ReplyCase{{"--empty-reply"}, std::nullopt, "Signatur \"\""},
                      ReplyCase{{"--error", "org.example.Feed.Full"},
                                std::nullopt,
                                "org.example.Feed.Full: vom Platzhalter abgelehnt"}));

TEST_F(FeedBus, NoServiceOnTheBusIsTheBussError) {
  BusConnection bus = connect();
  const Result<std::int64_t> number = add(bus, full_item());
  ASSERT_FALSE(number.ok());
  EXPECT_TRUE(number.error().message().starts_with(
      "org.freedesktop.DBus.Error.ServiceUnknown: The name com.nokia.home.EventFeed was not "
      "provided by any .service files"))
      << number.error().message();
}

// The timer lives in the coroutine's frame; the loop is only referred to and has to outlive the
// wait.
asio::awaitable<bool> sleep_on(asio::io_context& loop, std::chrono::milliseconds span) {
  asio::steady_timer timer{loop, span};
  co_await timer.async_wait(asio::use_awaitable);
  co_return true;
}

TEST_F(FeedBus, SilentPeerHoldsOnlyTheWaitingCall) {
  ChildProcess standin = bus_.start_standin({"--no-reply"});
  BusConnection bus = connect();
  // Stays empty until the background call has finished, so has_value() tells whether it still
  // waits.
  std::optional<Result<std::int64_t>> waiting;
  testing::start_in_background(loop, send_item(bus, full_item()), waiting);
  // The loop goes on: timers run and other calls on the same connection
  // get their answers while the addItem waits.
  EXPECT_TRUE(run_until_done(loop, sleep_on(loop, std::chrono::milliseconds(300))));
  EXPECT_FALSE(waiting.has_value());
  const Result<std::uint32_t> claimed = claim(bus);
  ASSERT_TRUE(claimed.ok()) << error_chain(claimed.error());
  EXPECT_EQ(*claimed, 1u);
  EXPECT_FALSE(waiting.has_value());
  // When the silent peer leaves, the bus answers for it.
  standin.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each turn runs one handler or gives up after a second, so the result is seen soon after it
  // arrives and a missing one ends the test after about 30 s.
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    loop.run_one_for(std::chrono::seconds(1));
  }
  ASSERT_TRUE(waiting.has_value()) << "the bus never answered for the silent peer";
  ASSERT_FALSE(waiting->ok());
  EXPECT_TRUE(waiting->error().message().starts_with("org.freedesktop.DBus.Error.NoReply"))
      << waiting->error().message();
}

TEST_F(FeedBus, LostBusFailsCallsAndLeavesNothingWaiting) {
  ChildProcess standin = bus_.start_standin({"--no-reply"});
  BusConnection bus = connect();
  std::optional<Result<std::int64_t>> waiting;
  testing::start_in_background(loop, send_item(bus, full_item()), waiting);
  // A background call moves only while the loop runs; this gives it time to send the item and
  // begin waiting before the bus is stopped.
  loop.run_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(waiting.has_value());
  bus_.stop();
  // The waiting call ends, and with it every piece of work on the loop:
  // run() returns by itself, though the connection object still exists.
  loop.restart();
  loop.run_for(std::chrono::seconds(10));
  // run_for ends early and leaves the loop stopped when no work is left. If the ten seconds ran
  // out with something still pending, stopped() would be false.
  EXPECT_TRUE(loop.stopped()) << "something still waits on the dead socket";
  ASSERT_TRUE(waiting.has_value());
  ASSERT_FALSE(waiting->ok());
  // Only the family of the error is checked for the call that was cut off; the later call below
  // has one exact text.
  EXPECT_TRUE(waiting->error().message().starts_with("org.freedesktop.DBus.Error."))
      << waiting->error().message();
  // Later calls fail at once.
  const Result<std::int64_t> later = add(bus, full_item());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(),
            "org.freedesktop.DBus.Error.Disconnected: Connection is closed");
  const Result<std::uint32_t> claimed = claim(bus);
  EXPECT_FALSE(claimed.ok());
}

TEST_F(FeedBus, StandinEndsWhenTheBusGoesAway) {
  ChildProcess standin = bus_.start_standin();
  bus_.stop();
  EXPECT_TRUE(standin.wait_for_output("Bus weg, Ende"));
}

TEST_F(FeedBus, RemoveItemSucceedsOnAnyReturnAndFailsOnErrorOrSilence) {
  auto remove = [this](std::vector<std::string> args) {
    ChildProcess standin = bus_.start_standin(args);
    BusConnection bus = connect();
    FeedProxy proxy{bus};
    return run_until_done(loop, remove_feed_item(proxy, 7, std::chrono::milliseconds(300)));
  };
  const Status removed = remove({});
  EXPECT_TRUE(removed.ok()) << error_chain(removed.error());
  EXPECT_EQ(read_json_lines(bus_.standin_log()), (std::vector<Json>{Json{{"removeItem", 7}}}));

  const Status refused = remove({"--remove-error", "org.example.Nein"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_chain(refused.error()), "org.example.Nein: vom Platzhalter abgelehnt");

  const Status silent = remove({"--no-reply"});
  ASSERT_FALSE(silent.ok());
  // This text comes from the waiting side running out of time; the bus sent no error, hence no
  // D-Bus name in front.
  EXPECT_EQ(error_chain(silent.error()), "operation timed out");
}

}  // namespace
}  // namespace vandrell
