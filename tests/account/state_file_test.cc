/*
 * Takes the account state from memory to gepostet.json and back. One test fills a DaemonState,
 * writes it under the account lock, compares the file byte for byte and loads it again; the others
 * push the lists past their bounds, hand text straight to parse_state, or plant something unusable
 * at the path before load_state. A StateRead brings back the state, the reason the file was not
 * used, and whether the file already holds that state in today's form. write_state and load_state
 * are given no path, so a TempHome has to stand before either is called.
 */
#include "account/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

constexpr const char* kInstance = "m.example";

// Counts down, because the lists hold the newest id first: ids(101, 600) is "600", "599" and so on
// to "101". With last below first the result is empty.
std::vector<std::string> ids(int first, int last) {
  std::vector<std::string> out;
  for (int id = last; id >= first; --id) out.push_back(std::to_string(id));
  return out;
}

TEST(StateFile, WrittenFormKeepsUnknownMembersAndReadsBack) {
  TempHome home;
  DaemonState state;
  state.instance = kInstance;
  // Marked in the order 101, 102, so the file must show 102 first.
  mark_handled(state.home, "101");
  mark_handled(state.home, "102");
  remember(state.home.posted, PostedItem{7, "102"});
  mark_handled(state.notifications, "n1");
  // Members this code has no field for, one at the top and one inside a list; both must reach the
  // file and come back.
  state.others = {{"groups", {{"g", 1}}}};
  state.notifications.others = {{"seen", {"n0"}}};
  // write_state takes the held lock as an argument, so the lock must be had first. It stays held
  // to the end of the test, through load_state as well.
  const auto held = lock_account();
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(write_state(state, *held).ok());

  const std::string text = read_text(home.config() / "gepostet.json");
  // The exact bytes matter: members in sorted order, unknown ones among the known, an empty list
  // written as [] and a newline at the end.
  EXPECT_EQ(text, R"({
  "groups": {
    "g": 1
  },
  "home": {
    "handled": [
      "102",
      "101"
    ],
    "posted": [
      [
        7,
        "102"
      ]
    ]
  },
  "instance": "m.example",
  "notifications": {
    "handled": [
      "n1"
    ],
    "posted": [],
    "seen": [
      "n0"
    ]
  },
  "version": 2
}
)");
  struct stat status {};
  ASSERT_EQ(::stat((home.config() / "gepostet.json").c_str(), &status), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const StateRead read = load_state(kInstance);
  EXPECT_TRUE(read.as_stored);
  EXPECT_EQ(read.unused_because, "");
  EXPECT_EQ(read.state, state);
}

TEST(StateFile, ListsAreNewestFirstAndBounded) {
  ListState list;
  for (int id = 1; id <= 600; ++id) mark_handled(list, std::to_string(id));
  // 600 ids went in and 500 stay, 101 to 600.
  EXPECT_EQ(list.handled, ids(101, 600));
  EXPECT_TRUE(is_handled(list, "101"));
  EXPECT_FALSE(is_handled(list, "100")) << "the oldest went";
  for (int id = 1; id <= 250; ++id) remember(list.posted, PostedItem{id, std::to_string(id)});
  ASSERT_EQ(list.posted.size(), kMostPosted);
  EXPECT_EQ(list.posted.front(), (PostedItem{250, "250"}));
  // 250 items less the 50 oldest leave 51 to 250, which makes kMostPosted 200 here.
  EXPECT_EQ(list.posted.back(), (PostedItem{51, "51"}));

  // An id that could not be a marker is never stored, however it came.
  mark_handled(list, std::string(65, '1'));
  mark_handled(list, "a b");
  mark_handled(list, "");
  // A new id goes to the front, so "600" still standing there shows that none of the three was
  // taken.
  EXPECT_EQ(list.handled.front(), "600");
}

// Today's form before this version: only the posted items, naming no
// login. They belong to the login that reads them, and were handled.
TEST(StateFile, VersionOneIsConverted) {
  const StateRead read = parse_state(
      R"({"home": [[7, "50"], [8, "x"], "odd", [9, "70"], [10, 11], [12, "a b"]],
          "notifications": [[1, "n2"]], "other": true})",
      kInstance);
  EXPECT_FALSE(read.as_stored) << "written in the new form at the next save";
  EXPECT_EQ(read.unused_because, "");
  EXPECT_EQ(read.state.instance, kInstance);
  // The string "odd" is no pair, 11 is no text and "a b" holds a space; the other three keep the
  // file's order.
  EXPECT_EQ(read.state.home.posted, (std::vector<PostedItem>{{7, "50"}, {8, "x"}, {9, "70"}}));
  EXPECT_EQ(read.state.home.handled, (std::vector<std::string>{"50", "x", "70"}));
  EXPECT_EQ(read.state.notifications.handled, std::vector<std::string>{"n2"});
  // Unlike in version 2, an unknown member of the old form is dropped.
  EXPECT_EQ(read.state.others, Json::object());
}

// Whatever stands at gepostet.json, the daemon goes on with an empty state
// for this login and says why.
TEST(StateFile, WhatCannotBeUsedReadsAsEmpty) {
  TempHome home;
  const auto path = home.config() / "gepostet.json";
  const auto foreign = home.path() / "fremd.json";
  // Usable as it stands, so only the padding, the link or the owner can be why a case built on it
  // is refused. Its handled "1" would show in the comparison with the empty state if anything
  // leaked through.
  const std::string good = R"({"version": 2, "instance": "m.example", "home": {"handled": ["1"]}})";
  const struct {
    const char* name;
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function; the
    // loop still goes on to load_state.
    std::function<void()> make;
    // Compared in full. The directory case expects the system's own error text, not one of the
    // German reasons.
    std::string why;
  } cases[] = {
      {"invalid JSON", [&] { write_text(path, "{\"version\": 2,"); }, "kein JSON-Objekt"},
      {"an array", [&] { write_text(path, "[]"); }, "kein JSON-Objekt"},
      {"a later version", [&] { write_text(path, R"({"version": 3, "instance": "m.example"})"); },
       "unbekannte Fassung"},
      {"a version as text", [&] { write_text(path, R"({"version": "2"})"); }, "unbekannte Fassung"},
      {"another instance",
       [&] {
         write_text(path, R"({"version": 2, "instance": "b.example", "home": {"handled": ["1"]}})");
       },
       "andere Instanz"},
      {"over 1 MiB", [&] { write_text(path, good + std::string(kStateFileLimit, ' ')); },
       "zu gross"},
      {"1 GiB",
       [&] {
         write_text(path, "");
         // Grows the empty file to 2^30 bytes without writing them from here.
         std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
       },
       "zu gross"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "keine gewoehnliche Datei"},
      {"a link to another user's file",
       [&] {
         write_text(foreign, good);
         // Giving a file to another user needs root, so this case and the next fail without it.
         ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
         std::filesystem::create_symlink(foreign, path);
       },
       "ein Verweis"},
      {"another user's file",
       [&] {
         write_text(path, good);
         ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
       },
       "gehoert einem anderen Benutzer"},
      {"a directory", [&] { std::filesystem::create_directories(path / "x"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo and create_symlink fail where something already stands. remove_all takes away a link
    // itself, not its target, hence the separate removal of the foreign file.
    std::filesystem::remove_all(path);
    std::filesystem::remove(foreign);
    c.make();
    const StateRead read = load_state(kInstance);
    EXPECT_EQ(read.unused_because, c.why);
    EXPECT_FALSE(read.as_stored) << "replaced at the next save";
    DaemonState empty;
    empty.instance = kInstance;
    EXPECT_EQ(read.state, empty);
  }
  // The last case left a directory here. A missing file is no fault: no reason is given, and the
  // state counts as stored.
  std::filesystem::remove_all(path);
  const StateRead missing = load_state(kInstance);
  EXPECT_EQ(missing.unused_because, "");
  EXPECT_TRUE(missing.as_stored) << "nothing to write until something is handled";
}

// Odd elements are left out one by one; an id of 10,000 characters (or
// any that could not be a marker) is never taken in.
TEST(StateFile, OddElementsAreLeftOut) {
  const std::string huge(10000, '7');
  const Json file = {
      {"version", 2},
      {"instance", kInstance},
      {"home",
       {{"handled", {"3", huge, 2, "3", "a\nb", "1"}},
        {"posted", {{5, huge}, {6, "3"}, {"7", "2"}, {8}}}}},
      {"notifications", "kaputt"},
  };
  const StateRead read = parse_state(file.dump(), kInstance);
  EXPECT_EQ(read.unused_because, "");
  // The second "3" is a duplicate, 2 is no text, and the other two could not be markers.
  EXPECT_EQ(read.state.home.handled, (std::vector<std::string>{"3", "1"}));
  // [5, huge] has an unusable id, ["7", "2"] a number given as text, and [8] no id at all.
  EXPECT_EQ(read.state.home.posted, (std::vector<PostedItem>{{6, "3"}}));
  EXPECT_EQ(read.state.notifications, ListState{});
  // Also rules out that a refused id lives on among the unknown members and is written back.
  EXPECT_EQ(render_state(read.state).find(huge), std::string::npos);
}

}  // namespace
}  // namespace vandrell
