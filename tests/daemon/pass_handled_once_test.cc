// The daemon remembers what it handled (gepostet.json, and in memory for
// the run): whatever the server's id format or order, a held lock, a
// damaged state file or a login elsewhere, no entry is posted twice. Each
// scenario runs whole passes of the poll loop against the loopback
// instance, some with answers that real servers recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/poll_fixture.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;
using testing::PollLoopTest;
using testing::read_text;
using testing::status;
using testing::write_text;

constexpr const char* kEndLine = "neue Fassung installiert, dieser Dienst endet";
constexpr const char* kHome = "api/v1/timelines/home";
constexpr const char* kHomeRequest = "/api/v1/timelines/home?limit=20";

// Statuses with the ids `first`..`last`, newest first.
Json numbered(int first, int last) {
  Json list = Json::array();
  for (int id = last; id >= first; --id) list.push_back(status(std::to_string(id), "u"));
  return list;
}

Json recorded(const std::string& name) {
  return Json::parse(read_text(testing::test_data_dir() / "recorded" / name));
}

ino_t inode(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class HandledOnce : public PollLoopTest {
 protected:
  // The account with an interval of 120 (two slices a pass), `members` added.
  void set_account_for_passes(const Json& members = Json::object()) {
    Json account = {{"interval", 120}, {"mentions", false}};
    account.update(members);
    set_account(account);
  }
  // Runs `passes` passes and yields how many items each posted;
  // `between(k)` runs after pass k, before the next.
  std::vector<std::size_t> run_passes(std::size_t passes,
                                      std::function<void(std::size_t)> between = {}) {
    std::vector<std::size_t> per_pass;
    std::size_t before = items();
    sleeps_.clear();
    run_loop(2 * passes - 1, [&](std::size_t slice) {
      if (slice % 2 == 0) return;
      per_pass.push_back(items() - before);
      before = items();
      if (between) between(per_pass.size());
    });
    return per_pass;
  }
  std::size_t items() const {
    std::size_t n = 0;
    for (const Json& line : posted()) n += line.contains("item") ? 1 : 0;
    return n;
  }
  // The requests since the last call.
  std::vector<std::string> new_requests() {
    std::vector<std::string> all = requests();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_requests_),
                                   all.end());
    seen_requests_ = all.size();
    return fresh;
  }
  std::size_t seen_requests_ = 0;
};

// The markers could not be saved for three passes: the same entries are
// not posted again (the marker and the handled ids stay in memory), and
// the save catches up once the lock is free.
TEST_F(HandledOnce, ALockHeldForThreePassesPostsNothingTwice) {
  auto standin = bus_.start_standin();
  lock_wait_ = 120ms;
  // As a server that ignores since_id.
  serve_home(numbered(1, 2));
  set_account_for_passes();
  Result<std::optional<AccountLock>> held = try_lock_account();
  ASSERT_TRUE(held.ok() && held->has_value());
  bool written_while_held = true;
  const auto counts = run_passes(4, [&](std::size_t pass) {
    if (pass == 1) serve_home(numbered(1, 3));
    if (pass == 3) {
      written_while_held = std::filesystem::exists(state_path());
      held->reset();
    }
  });
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 1, 0, 0}));
  EXPECT_FALSE(written_while_held);
  const std::string line = "Marken nicht gesichert: Kontodatei gesperrt (5 s gewartet)";
  EXPECT_EQ(log_lines(), (std::vector<std::string>{line, line, line, kEndLine}));
  EXPECT_EQ(account().last_home(), "3");
  EXPECT_EQ(state_file()["home"]["handled"], Json({"3", "2", "1"}));
  EXPECT_EQ(new_requests(),
            (std::vector<std::string>{kHomeRequest, "/api/v1/timelines/home?limit=20&since_id=2",
                                      "/api/v1/timelines/home?limit=20&since_id=3",
                                      "/api/v1/timelines/home?limit=20&since_id=3"}));
}

// A server that sends its page oldest first: the marker is the newest
// entry, not the server's first, and a pass with nothing new writes
// nothing.
TEST_F(HandledOnce, APageSentOldestFirstOverFourPasses) {
  auto standin = bus_.start_standin();
  serve_list(kHome, numbered(101, 120), true);
  set_account_for_passes({{"last_home", "100"}});
  std::vector<ino_t> files;
  const auto counts = run_passes(4, [&](std::size_t pass) {
    files.push_back(inode(state_path()));
    if (pass == 2) serve_list(kHome, numbered(101, 122), true);
  });
  EXPECT_EQ(counts, (std::vector<std::size_t>{20, 0, 2, 0}));
  EXPECT_EQ(new_requests(),
            (std::vector<std::string>{"/api/v1/timelines/home?limit=20&since_id=100",
                                      "/api/v1/timelines/home?limit=20&since_id=120",
                                      "/api/v1/timelines/home?limit=20&since_id=120",
                                      "/api/v1/timelines/home?limit=20&since_id=122"}));
  EXPECT_EQ(account().last_home(), "122");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_NE(files[0], 0u);
  EXPECT_EQ(files[1], files[0]) << "nothing new, nothing written";
  EXPECT_NE(files[2], files[1]);
  EXPECT_EQ(files[3], files[2]);
}

// Ids that are not all digits, from a server that ignores since_id: the
// page comes again every pass and is posted once.
TEST_F(HandledOnce, IdsNotOfDigitsWithSinceIdIgnored) {
  auto standin = bus_.start_standin();
  Json letters = Json::array();
  for (int i = 20; i >= 1; --i) letters.push_back(status("x" + std::to_string(i), "u"));
  serve_home(letters);
  set_account_for_passes();
  EXPECT_EQ(run_passes(3), (std::vector<std::size_t>{20, 0, 0}));
  EXPECT_EQ(new_requests(),
            (std::vector<std::string>{kHomeRequest, "/api/v1/timelines/home?limit=20&since_id=x20",
                                      "/api/v1/timelines/home?limit=20&since_id=x20"}));
}

// GoToSocial's ULIDs (its API tests' status JSON) on a page served twice:
// posted once, and the marker is the newest ULID.
TEST_F(HandledOnce, AGoToSocialPageOfUlidsServedTwice) {
  auto standin = bus_.start_standin();
  serve(kHome, recorded("gotosocial/home_ulids.json").dump());
  set_account_for_passes({{"images", false}, {"avatars", false}});
  EXPECT_EQ(run_passes(2), (std::vector<std::size_t>{4, 0}));
  EXPECT_EQ(
      new_requests(),
      (std::vector<std::string>{
          kHomeRequest, "/api/v1/timelines/home?limit=20&since_id=01J5QVB9VC76NPPRQ207GG4DRZ"}));
  EXPECT_EQ(account().last_home(), "01J5QVB9VC76NPPRQ207GG4DRZ");
  EXPECT_EQ(state_file()["home"]["handled"],
            Json({"01J5QVB9VC76NPPRQ207GG4DRZ", "01HE7XJ1CG84TBKH5V9XKBVGF5",
                  "01F8MH75CBF9JFX4ZAD54N0W0R", "01F8MHBBN8120SYH7D5S050MGK"}));
}

// Mastodon's ids grew from 17 to 18 digits (pages that Mastodon.py
// recorded in May and June 2018): compared as texts the marker would
// stick at the last 17-digit id and the newer page come again.
TEST_F(HandledOnce, MastodonIdsFrom17To18Digits) {
  auto standin = bus_.start_standin();
  const Json older = recorded("mastodon-py/home_17_digits.json");
  Json both = recorded("mastodon-py/home_18_digits.json");
  for (const Json& entry : older) both.push_back(entry);
  serve_list(kHome, older);
  set_account_for_passes({{"images", false}, {"avatars", false}});
  const auto counts = run_passes(3, [&](std::size_t pass) {
    if (pass == 1) serve_list(kHome, both);
  });
  EXPECT_EQ(counts, (std::vector<std::size_t>{9, 5, 0}));
  EXPECT_EQ(new_requests(),
            (std::vector<std::string>{
                kHomeRequest, "/api/v1/timelines/home?limit=20&since_id=99984778601932619",
                "/api/v1/timelines/home?limit=20&since_id=100154014315914745"}));
  EXPECT_EQ(account().last_home(), "100154014315914745");
}

// The handled ids belong to one instance: a login on another drops them
// (its entries of the same ids are posted), a new token on the same
// instance keeps them.
TEST_F(HandledOnce, ALoginElsewhereBetweenPassesDropsTheOldSets) {
  auto standin = bus_.start_standin();
  const auto root_a = home_.path() / "a";
  const auto root_b = home_.path() / "b";
  testing::serve_file(root_a, kHome, numbered(1, 3).dump());
  testing::serve_file(root_b, kHome, numbered(1, 3).dump());
  testing::HttpsServer a{testing::ServerOptions::serving(root_a)};
  testing::HttpsServer b{testing::ServerOptions::serving(root_b)};
  const struct {
    const char* name;
    Json second_login;
    std::vector<std::size_t> counts;
    std::vector<std::string> log;
  } cases[] = {
      {"another instance",
       {{"instance", b.instance()}, {"token", "zwei"}},
       {3, 3},
       {"gepostet.json nicht verwendet: andere Instanz", kEndLine}},
      {"a new token", {{"instance", a.instance()}, {"token", "zwei"}}, {3, 0}, {kEndLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_state();
    std::filesystem::remove(home_.config() / "vandrelld.log");
    set_account_for_passes({{"instance", a.instance()}, {"token", "eins"}});
    const auto counts = run_passes(2, [&](std::size_t) { set_account_for_passes(c.second_login); });
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(log_lines(), c.log);
    EXPECT_EQ(state_file()["instance"], c.second_login["instance"]);
    EXPECT_EQ(state_file()["home"]["handled"], Json({"3", "2", "1"}));
  }
}

// gepostet.json as an earlier version wrote it (only with withdraw_read):
// its posted items count as handled and keep their feed numbers, in the
// new form; the conversion says nothing.
TEST_F(HandledOnce, AVersionOneFileIsConverted) {
  auto standin = bus_.start_standin();
  write_text(state_path(), R"({"home": [[7, "50"], [8, "51"]], "notifications": [[9, "n1"]]})");
  serve_home(numbered(50, 52));
  serve_notifications(
      Json::array({{{"id", "n2"}, {"type", "mention"}, {"status", status("62", "m")}},
                   {{"id", "n1"}, {"type", "mention"}, {"status", status("61", "m")}}}));
  set_account_for_passes({{"mentions", true}});
  EXPECT_EQ(run_passes(2), (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{kEndLine});
  EXPECT_EQ(state_file(), Json::parse(R"({
    "version": 2, "instance": ")" + server_->instance() +
                                      R"(",
    "home": {"handled": ["52", "50", "51"], "posted": [[7, "50"], [8, "51"]]},
    "notifications": {"handled": ["n2", "n1"], "posted": [[9, "n1"]]}})"));
}

// Whatever stands at gepostet.json, the daemon starts from an empty state
// for the login, says so once per run, and posts each entry once; the
// next save puts a state file in its place. A directory there cannot be
// replaced: every pass says that its save failed, and still posts nothing
// twice.
TEST_F(HandledOnce, ADamagedStateFileIsReadAsEmptyOnce) {
  const auto foreign = home_.path() / "fremd.json";
  const std::string huge(10000, '7');
  const std::string foreign_text = R"({"version": 2, "home": {"handled": ["1", "2", "3"]}})";
  const struct {
    const char* name;
    std::function<void()> make;
    std::string line;  // the one line it is worth, if any
    bool replaced;
  } cases[] = {
      {"invalid JSON", [&] { write_text(state_path(), "{\"version\": 2, \"home\""); },
       "gepostet.json nicht verwendet: kein JSON-Objekt", true},
      {"1 GiB",
       [&] {
         write_text(state_path(), "");
         std::filesystem::resize_file(state_path(), std::uintmax_t{1} << 30);
       },
       "gepostet.json nicht verwendet: zu gross", true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(state_path().c_str(), 0600), 0); },
       "gepostet.json nicht verwendet: keine gewoehnliche Datei", true},
      {"a link to another user's file",
       [&] {
         write_text(foreign, foreign_text);
         ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
         std::filesystem::create_symlink(foreign, state_path());
       },
       "gepostet.json nicht verwendet: ein Verweis", true},
      {"ids of 10,000 characters",
       [&] {
         write_text(state_path(), Json{{"version", 2},
                                       {"instance", server_->instance()},
                                       {"home", {{"handled", {huge, huge + "8"}}}}}
                                      .dump());
       },
       "", true},
      {"a directory", [&] { std::filesystem::create_directories(state_path() / "x"); },
       "gepostet.json nicht verwendet: Is a directory", false},
  };
  auto standin = bus_.start_standin();
  serve_home(numbered(1, 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state_path());
    std::filesystem::remove(foreign);
    std::filesystem::remove(home_.config() / "vandrelld.log");
    c.make();
    set_account_for_passes();
    EXPECT_EQ(run_passes(2), (std::vector<std::size_t>{3, 0}));
    std::vector<std::string> lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kEndLine);
    lines.pop_back();
    if (!c.line.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), c.line);
      lines.erase(lines.begin());
    }
    if (c.replaced) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_path())));
      EXPECT_EQ(state_file()["home"]["handled"], Json({"3", "2", "1"}));
      EXPECT_EQ(read_text(state_path()).find(huge), std::string::npos);
    } else {
      ASSERT_EQ(lines.size(), 2u) << "one line a pass";
      for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("Marken nicht gesichert: ")) << line;
      }
    }
    EXPECT_EQ(account().last_home(), "3");
    if (std::filesystem::exists(foreign)) {
      EXPECT_EQ(read_text(foreign), foreign_text) << "the other user's file is left alone";
    }
  }
}

}  // namespace
}  // namespace vandrell
