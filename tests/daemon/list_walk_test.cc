#include "daemon/list_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/run_loop.h"

namespace vandrell {
namespace {

using Order = std::optional<std::strong_ordering>;

TEST(ListWalk, IdsCompareOnlyWhereTheFormatMakesItSound) {
  const struct {
    const char* a;
    const char* b;
    Order order;
  } cases[] = {
      // Mastodon's status ids grew from 17 to 18 digits.
      {"99984778601932619", "100154005928083272", std::strong_ordering::less},
      {"100154005928083272", "100154005928083272", std::strong_ordering::equal},
      // Its notification ids are a counter.
      {"9", "22", std::strong_ordering::less},
      // ULIDs, flakes, base 36: texts of one length.
      {"01HE7XJ1CG84TBKH5V9XKBVGF5", "01J5QVB9VC76NPPRQ207GG4DRZ", std::strong_ordering::less},
      {"AfgHi9", "Afghi9", std::strong_ordering::less},
      {"x9", "x10", std::nullopt},
      {"123", "12a", std::nullopt},
      {"01J5QVB9VC76NPPRQ207GG4DRZ", "99984778601932619", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(compare_ids(c.a, c.b), c.order);
  }
}

TEST(ListWalk, TheMarkerIsTheGreatestIdThatCompares) {
  using Ids = std::vector<std::string>;
  const struct {
    const char* name;
    std::string marker;
    Ids ids;
    std::string next;
  } cases[] = {
      {"newest first", "100", {"103", "102", "101"}, "103"},
      {"oldest first", "100", {"101", "102", "103"}, "103"},
      {"17 to 18 digits",
       "99984778601932619",
       {"99984778601932620", "100154005928083272"},
       "100154005928083272"},
      {"a counter", "9", {"10", "22", "9"}, "22"},
      {"never back for digits", "200", {"150", "131"}, "200"},
      {"ULIDs",
       "",
       {"01F8MH75CBF9JFX4ZAD54N0W0R", "01J5QVB9VC76NPPRQ207GG4DRZ"},
       "01J5QVB9VC76NPPRQ207GG4DRZ"},
      {"texts of other lengths: the server's first", "x0", {"x9", "x20", "x10"}, "x9"},
      {"the first's own kind wins", "5", {"x9", "7", "x8"}, "x9"},
      {"an incomparable marker is replaced", "alt", {"101"}, "101"},
      {"no ids", "7", {}, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_marker(c.marker, c.ids), c.next);
  }
}

Json entry(const std::string& id) {
  return Json{{"id", id}};
}

// A server given as answers by query: "" is the plain request,
// "since:…" and "min:…" the requests from a marker.
struct Walk {
  std::map<std::string, Json> answers;
  std::vector<std::string> asked;
  std::vector<std::string> posted;

  Result<ListWalk> run(std::string marker, ListState& list, bool catch_up) {
    const PageFetch fetch = [this](PageQuery query) -> asio::awaitable<Result<std::vector<Json>>> {
      std::string key;
      if (!query.marker.empty()) key = (query.after_marker ? "min:" : "since:") + query.marker;
      asked.push_back(key);
      const auto found = answers.find(key);
      if (found == answers.end()) co_return Error{"keine Antwort"};
      co_return found->second.get<std::vector<Json>>();
    };
    const EntryPost post = [this](const Json& e) -> asio::awaitable<void> {
      posted.push_back(e["id"].get<std::string>());
      co_return;
    };
    asio::io_context loop;
    return testing::run_until_done(
        loop, walk_list(std::move(marker), list, PageQuery{}, catch_up, fetch, post));
  }
};

Json page(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(entry(id));
  return list;
}

std::vector<std::string> numbers(int first, int last, bool oldest_first = false) {
  std::vector<std::string> out;
  for (int id = last; id >= first; --id) out.push_back(std::to_string(id));
  if (oldest_first) std::reverse(out.begin(), out.end());
  return out;
}

// Only the handled ids decide what is new: an entry not among them is
// posted once, whatever its place or the marker says, and a page of
// handled ids ends the paging.
TEST(ListWalk, WhatIsNewIsWhatWasNotHandled) {
  Walk walk;
  ListState list;
  // Full pages sent oldest first; the third repeats the second.
  walk.answers["min:100"] = page(numbers(101, 120, true));
  walk.answers["min:120"] = page(numbers(121, 140, true));
  walk.answers["min:140"] = page(numbers(121, 140, true));
  const auto walked = walk.run("100", list, true);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(walked->marker, "140");
  EXPECT_EQ(walk.asked, (std::vector<std::string>{"min:100", "min:120", "min:140"}));
  std::vector<std::string> expected = numbers(101, 120);
  const auto second = numbers(121, 140);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(walk.posted, expected) << "each page in the reverse of the server's order";
  EXPECT_EQ(list.handled.size(), 40u);

  // Below the marker but never handled: posted once; the marker stays.
  walk = Walk{};
  walk.answers["since:140"] = page({"99", "140", "98", "99"});
  const auto below = walk.run("140", list, false);
  ASSERT_TRUE(below.ok());
  EXPECT_EQ(below->marker, "140");
  EXPECT_EQ(walk.posted, (std::vector<std::string>{"98", "99"}));
  walk.posted.clear();
  ASSERT_TRUE(walk.run("140", list, false).ok());
  EXPECT_TRUE(walk.posted.empty());
}

TEST(ListWalk, AFailedLaterPageEndsThePagingOnly) {
  Walk walk;
  ListState list;
  walk.answers["min:x0"] = page(numbers(1, 20));
  const auto walked = walk.run("x0", list, true);
  ASSERT_TRUE(walked.ok());
  EXPECT_EQ(walked->marker, "20");
  ASSERT_TRUE(walked->later_failure.has_value());
  EXPECT_EQ(walk.posted.size(), 20u);

  Walk failing;
  const auto failed = failing.run("20", list, false);
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace vandrell
