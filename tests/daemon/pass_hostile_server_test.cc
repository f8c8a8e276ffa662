// The poll loop against a server that answers oddly and a feed that stops
// answering: whatever they do, no entry is posted twice, no marker moves
// backwards, no pass stalls and no line fills the log. Each family is a
// table of rows through the poll-loop fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "daemon/log_fold.h"
#include "support/poll_fixture.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;
using testing::PollLoopTest;
using testing::read_text;
using testing::status;
using testing::write_text;

// Drives the poll loop through odd answers: a row serves its replies, sets the account, runs some
// passes and then compares what reached the feed, where the markers stand and what was logged.
// Rows share one fixture, so logs, handled ids and recorded sleeps are reset between them, or one
// row's results would count for the next. Entries are served newest first and expected oldest
// first. A run of the loop ends by logging the line below, which is why a silent run still leaves
// one line.
constexpr const char* kEndLine = "neue Fassung installiert, dieser Dienst endet";

// Statuses with the ids `first`..`last`, newest first.
Json numbered(int first, int last) {
  Json list = Json::array();
  for (int id = last; id >= first; --id) list.push_back(status(std::to_string(id), "u"));
  return list;
}

// The bodies the feed should receive, in posting order: numbered(101, 103) serves 103, 102, 101
// and texts(101, 103) expects 101, 102, 103.
std::vector<std::string> texts(int first, int last) {
  std::vector<std::string> out;
  for (int id = first; id <= last; ++id) out.push_back("Text " + std::to_string(id));
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> bodies(const std::vector<Json>& lines) {
  std::vector<std::string> out;
  for (const Json& line : lines) {
    if (line.contains("item")) out.push_back(line["item"]["body"].get<std::string>());
  }
  return out;
}

class Hostile : public PollLoopTest {
 protected:
  // Passes of the loop: with an interval of 120 each pass sleeps twice.
  int run_passes(std::size_t passes, std::function<void(std::size_t)> on_sleep = {}) {
    // Slices are at most 60 s, so three passes take five of them: pass, 60, 60, pass, 60, 60,
    // pass, 60. The last pass gets one slice, since a second would only delay the end. With
    // another interval the sum is wrong.
    return run_loop(2 * passes - 1, std::move(on_sleep));
  }
  // The bus connection the daemon uses, made again with `limits`.
  void reconnect(BusLimits limits) {
    auto bus = testing::run_until_done(loop_, connect_bus(loop_, bus_.address(), limits));
    ASSERT_TRUE(bus.ok()) << error_chain(bus.error());
    bus_connection_.emplace(std::move(bus).value());
  }
  std::size_t lines_starting(const std::string& start) const {
    std::size_t n = 0;
    for (const std::string& line : log_lines()) n += line.starts_with(start) ? 1 : 0;
    return n;
  }
};

// A server that ignores the marker or pages backwards gets each entry
// posted once, and the marker never moves back.
TEST_F(Hostile, PagingThatIgnoresTheMarkerPostsEachEntryOnce) {
  Json letters = Json::array();
  // x20 comes first, as the newest. Compared as plain text, "x9" would sort after "x20", so the
  // expected marker x20 shows that the order of the page decides where ids have no order of their
  // own.
  for (int i = 20; i >= 1; --i) letters.push_back(status("x" + std::to_string(i), "u"));
  std::vector<std::string> letter_texts;
  for (int i = 1; i <= 20; ++i) letter_texts.push_back("Text x" + std::to_string(i));
  const struct {
    const char* name;
    bool catch_up;
    std::string marker;
    std::function<void()> serve_answers;
    std::size_t passes;
    std::vector<std::string> posted;
    std::string marker_after;
  } cases[] = {
      {"min_id ignored", true, "100", [&] { serve_home(numbered(126, 145)); }, 3, texts(126, 145),
       "145"},
      {"since_id ignored", false, "100", [&] { serve_home(numbered(126, 145)); }, 3,
       texts(126, 145), "145"},
      {"the second page goes backwards", true, "99990",
       [&] {
         // The ids cross from five digits to six on purpose. Compared as text, "99989" is greater
         // than "100010" and the second page would pull the marker back; by value it is smaller,
         // and the marker stays at 100010.
         serve_query("api/v1/timelines/home", "limit=20&min_id=99990",
                     numbered(99991, 100010).dump());
         serve_query("api/v1/timelines/home", "limit=20&min_id=100010",
                     numbered(99970, 99989).dump());
       },
       // The older page was never handled: posted once, and the marker
       // stays with the newest.
       1, concat(texts(99991, 100010), texts(99970, 99989)), "100010"},
      // Never handled, so posted once; the marker stays.
      {"an answer below the marker", false, "200", [&] { serve_home(numbered(131, 150)); }, 2,
       texts(131, 150), "200"},
      {"ids that do not compare, every page the same", true, "x0", [&] { serve_home(letters); }, 1,
       letter_texts, "x20"},
      {"one id twice in a page", false, "100",
       [&] {
         // Taken from the oldest end, this page would give 102 before 101. The expected order 101,
         // 102 means that the copy of 102 at the front is the one that counts.
         serve_home(Json::array({status("102", "u"), status("101", "u"), status("102", "u")}));
       },
       2, texts(101, 102), "102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the answers of the row before, including those for single queries. The handled
    // ids go as well: the first two rows both serve 126 to 145, and the second would post nothing
    // if they were still known.
    std::filesystem::remove_all(root_);
    forget_state();
    serve_notifications(Json::array());
    std::filesystem::remove(bus_.standin_log());
    auto standin = bus_.start_standin();
    set_account({{"catch_up", c.catch_up}, {"last_home", c.marker}, {"interval", 120}});
    // The rows hold functions rather than finished answers because serving writes below root_,
    // which was emptied a few lines above. Served any earlier, the answers would be gone.
    c.serve_answers();
    EXPECT_EQ(run_passes(c.passes), 0);
    sleeps_.clear();
    EXPECT_EQ(bodies(posted()), c.posted);
    EXPECT_EQ(account().last_home(), c.marker_after);
  }
}

// When only the notifications fail, the home entries that were posted
// move their marker and are not posted again; the failure is logged.
TEST_F(Hostile, AFailingNotificationsListKeepsTheHomeMarker) {
  // Brackets around nothing but spaces are a valid empty list, two bytes longer than the limit.
  // Only the size can make this answer fail, not its content.
  const std::string over_limit = "[" + std::string(kMaxRestBody, ' ') + "]";
  const struct {
    const char* name;
    bool catch_up;
    std::function<void()> fail;
    std::string line;
  } cases[] = {
      {"502", false,
       [&] {
         serve_notifications(Json{{"error", "Schlechtes Tor"}}, 502);
       },
       "mastodon: 502: Schlechtes Tor"},
      {"502 with catch_up", true,
       [&] {
         serve_notifications(Json{{"error", "Schlechtes Tor"}}, 502);
       },
       "mastodon: 502: Schlechtes Tor"},
      {"over the size limit", false, [&] { serve("api/v1/notifications", over_limit); },
       "mastodon: request or response body error for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    std::filesystem::remove(bus_.standin_log());
    forget_state();
    auto standin = bus_.start_standin();
    serve_list("api/v1/timelines/home", numbered(101, 103));
    c.fail();
    set_account({{"catch_up", c.catch_up},
                 {"last_home", "100"},
                 {"last_notification", "n5"},
                 {"interval", 120}});
    // The request fails in all three passes. The first failure is logged, the next two are only
    // counted, and the count is written when the loop ends, before the end line: three lines in
    // all, with "2 mal" in the middle.
    EXPECT_EQ(run_passes(3), 0);
    sleeps_.clear();
    EXPECT_EQ(bodies(posted()), texts(101, 103));
    EXPECT_EQ(account().last_home(), "103");
    EXPECT_EQ(account().last_notification(), "n5");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The time in the count is that of the first failure. log_lines() gives the lines without
    // their time, so it is read from the first eight characters of the raw file.
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    EXPECT_EQ(lines[1], "(wiederholt seit " +
                            read_text(home_.config() / "vandrelld.log").substr(0, 8) + ", 2 mal)");
    EXPECT_EQ(lines[2], kEndLine);
  }
}

// An entry whose id could not be a marker is neither posted nor the
// marker, and says nothing; the first usable id becomes the marker.
TEST_F(Hostile, EntriesWithUnusableIdsAreSkippedSilently) {
  auto standin = bus_.start_standin();
  Json without_id = status("-", "u");
  without_id.erase("id");
  // A marker is put into the query of the next request as it is, so an id such as "9&x=1" would
  // add a parameter of its own there. The other rows cover blanks, a line break, excess length, a
  // character outside ASCII, a missing id and ids that are neither text nor whole numbers.
  const Json odd[] = {
      status("12 34", "u"),  status("a\nb", "u"),
      status("9&x=1", "u"),  status(std::string(65, '1'), "u"),
      status("", "u"),       without_id,
      status("\u00e4", "u"), Json{{"id", 1.5}, {"content", "x"}},
      Json{{"id", true}},
  };
  for (const Json& first : odd) {
    SCOPED_TRACE(first.dump());
    std::filesystem::remove(home_.config() / "vandrelld.log");
    std::filesystem::remove(bus_.standin_log());
    forget_state();
    // The odd entry stands on both sides of the good one, so it is met both as the newest and as
    // the oldest of the page. Neither place may make it the marker or keep 101 from being posted.
    serve_home(Json::array({first, status("101", "u"), first}));
    set_account({{"last_home", "100"}, {"interval", 120}});
    EXPECT_EQ(run_passes(3), 0);
    sleeps_.clear();
    EXPECT_EQ(bodies(posted()), std::vector<std::string>{"Text 101"});
    EXPECT_EQ(account().last_home(), "101");
    EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
  }

  // Nothing usable at all: nothing posted, the marker stays.
  std::filesystem::remove(bus_.standin_log());
  forget_state();
  serve_home(Json::array({status("12 34", "u"), status("", "u")}));
  // The notification's own id decides, not that of its status: "n 1" is skipped although status 7
  // inside it has a good id, while n2 brings "Text 6" and becomes the marker.
  serve_notifications(
      Json::array({{{"id", "n 1"}, {"type", "mention"}, {"status", status("7", "m")}},
                   {{"id", "n2"}, {"type", "mention"}, {"status", status("6", "m")}}}));
  set_account({{"last_home", "100"}, {"last_notification", "n1"}});
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(bodies(posted()), std::vector<std::string>{"Text 6"});
  EXPECT_EQ(account().last_home(), "100");
  EXPECT_EQ(account().last_notification(), "n2");
}

// A feed that never answers removeItem costs a pass its removals budget,
// after the new entries are posted, and one log line.
TEST_F(Hostile, ASilentFeedCostsOneBudgetAfterThePosts) {
  const auto kept_path = home_.config() / "gepostet.json";
  // The state a pass starts from: pairs of the feed's item id and the entry's id. All three
  // entries lie below the read marker 60 served further down, so all three items are due for
  // removal.
  const std::string kept_before =
      R"({"home": [[7, "50"], [8, "51"], [9, "52"]], "notifications": []})";
  const struct {
    const char* name;
    std::vector<std::string> standin;
    std::vector<std::int64_t> removals;
    std::string line;
  } cases[] = {
      {"no answer",
       {"--remove-no-reply"},
       {7},
       "Entfernen fehlgeschlagen: 1 Eintraege, zuletzt: operation timed out"},
      {"every removal refused",
       {"--remove-error", "org.example.Nein"},
       {7, 8, 9},
       "Entfernen fehlgeschlagen: 3 Eintraege, zuletzt: org.example.Nein: vom Platzhalter "
       "abgelehnt"},
  };
  // Shortens the time for removals to 300 ms, which the silent row uses up in full. It has to come
  // before the first run, because the loop works on this connection.
  reconnect(BusLimits{.removals = 300ms});
  serve("api/v1/markers", R"({"home": {"last_read_id": "60"}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    std::filesystem::remove(bus_.standin_log());
    write_text(kept_path, kept_before);
    serve_home(Json::array({status("61", "u")}));
    // withdraw_read has an effect only together with server_markers. Entry 61 lies above the read
    // marker 60, so it is posted in the same pass in which the three older items are due.
    set_account({{"server_markers", true}, {"withdraw_read", true}, {"mentions", false}});
    auto standin = bus_.start_standin(c.standin);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run_loop(1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    sleeps_.clear();
    std::vector<std::string> calls;
    for (const Json& line : posted()) {
      calls.push_back(line.contains("item") ? "addItem"
                                            : "removeItem " + line["removeItem"].dump());
    }
    // The budget is for the removals together, not for each call. Without an answer item 7 uses it
    // up and 8 and 9 are not tried, so the log counts 1; a refusal comes back at once, so all
    // three are tried and the log counts 3.
    std::vector<std::string> expected{"addItem"};
    for (const std::int64_t id : c.removals) expected.push_back("removeItem " + std::to_string(id));
    EXPECT_EQ(calls, expected) << "the new entry first";
    EXPECT_EQ(log_lines(), (std::vector<std::string>{c.line, kEndLine}));
    EXPECT_EQ(Json::parse(read_text(kept_path))["home"]["posted"],
              Json::parse(R"([[1, "61"], [7, "50"], [8, "51"], [9, "52"]])"));
  }

  // A feed that answers again takes them off in the next pass, silently.
  std::filesystem::remove(home_.config() / "vandrelld.log");
  std::filesystem::remove(bus_.standin_log());
  serve_home(Json::array());
  auto standin = bus_.start_standin();
  EXPECT_EQ(run_loop(1), 0);
  EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
  // 7, 8 and 9 are gone now that the feed answers. 61 stays, since the read marker is still 60.
  EXPECT_EQ(Json::parse(read_text(kept_path))["home"]["posted"], Json::parse(R"([[1, "61"]])"));
}

TEST(FailureFold, RepeatedLinesAreWrittenOnceAndCountedWhenTheOutcomeChanges) {
  using Lines = std::vector<std::string>;
  // The rows are consecutive passes of one fold, so their order matters. At 01:30 the offline line
  // has been repeated at 01:10 and 01:20, hence "2 mal" before the new line. At 01:40 nothing is
  // written, because the 502 line was not repeated. At 02:40 "a" is written again: the lines of a
  // pass are compared as a whole, and "a" alone differs from "a", "b".
  const struct {
    Lines pass;
    const char* now;
    Lines written;
  } passes[] = {
      {{"mastodon: offline"}, "01:00:00", {"mastodon: offline"}},
      {{"mastodon: offline"}, "01:10:00", {}},
      {{"mastodon: offline"}, "01:20:00", {}},
      {{"mastodon: 502"}, "01:30:00", {"(wiederholt seit 01:00:00, 2 mal)", "mastodon: 502"}},
      {{}, "01:40:00", {}},
      {{}, "01:50:00", {}},
      {{"Durchgang abgebrochen: x"}, "02:00:00", {"Durchgang abgebrochen: x"}},
      {{"Durchgang abgebrochen: x"}, "02:10:00", {}},
      {{}, "02:20:00", {"(wiederholt seit 02:00:00, 1 mal)"}},
      {{"a", "b"}, "02:30:00", {"a", "b"}},
      {{"a"}, "02:40:00", {"a"}},
  };
  FailureFold fold;
  for (const auto& p : passes) {
    SCOPED_TRACE(p.now);
    EXPECT_EQ(fold.after_pass(p.pass, p.now), p.written);
  }
  // The "a" of 02:40 was written and not repeated yet, so no count is open. The repeat at 03:00
  // opens one, which runs from 02:40:00, the time of the written line.
  EXPECT_EQ(fold.owed(), std::nullopt);
  fold.after_pass({"a"}, "03:00:00");
  EXPECT_EQ(fold.owed(), "(wiederholt seit 02:40:00, 1 mal)");
}

// The same failure pass after pass is one line, and a count once it ends.
TEST_F(Hostile, TheSameFailureAllNightIsOneLine) {
  auto standin = bus_.start_standin();
  const struct {
    const char* name;
    bool throws;
    std::string line;
  } cases[] = {
      {"request", false, "mastodon: 502: Schlechtes Tor"},
      {"thrown", true, "Durchgang abgebrochen: std::bad_alloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    set_account({{"interval", 120}});
    // The throwing row gets a good, empty answer, so that the exception is its only failure.
    serve_home(c.throws ? Json::array() : Json{{"error", "Schlechtes Tor"}}, c.throws ? 200 : 502);
    bool failing = true;
    in_cycle_ = [&] {
      if (c.throws && failing) throw std::bad_alloc();
    };
    // Four failing passes, then a good one.
    EXPECT_EQ(run_passes(5,
                         [&](std::size_t n) {
                           if (n != 8) return;
                           serve_home(Json::array());
                           failing = false;
                         }),
              0);
    sleeps_.clear();
    // The hook refers to `failing` and `c`, which end with this round of the loop. Left in place,
    // it would read them after their end.
    in_cycle_ = {};
    const std::string log = read_text(home_.config() / "vandrelld.log");
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{c.line, "(wiederholt seit " + log.substr(0, 8) + ", 3 mal)",
                                        kEndLine}));
    EXPECT_TRUE(std::regex_match(log.substr(0, 8), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
  }
}

}  // namespace
}  // namespace vandrell
