// Fetching one list of a fetch cycle (home timeline or notifications) and
// posting its new entries, oldest first. Without catch-up that is one
// request from the marker. With it, a set marker is followed by "min_id"
// pages of the entries right after it, for as long as pages come full, at
// most kMostPages per list and cycle. A failed first page fails the list;
// a later failure ends only the paging and is handed back. Loop thread.
//
// What is new is decided by the list's handled ids alone (account/
// state_file.h), whatever the server's id format or order: an entry with
// a usable id that is not among them is posted once and then is among
// them, also when its post fails; a page that holds no such entry ends the
// paging. Order comparisons only choose the marker, and only where the
// format makes them sound: a server that ignores the marker or pages
// backwards posts nothing twice, and a marker of digits never moves back.
// Nothing is logged here.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/state_file.h"
#include "base/error.h"
#include "base/json.h"
#include "mastodon/list_page.h"

namespace vandrell {

inline constexpr std::size_t kPageSize = 20;
inline constexpr int kMostPages = 5;

using PageFetch = std::function<asio::awaitable<Result<std::vector<Json>>>(PageQuery)>;
// Posts or deliberately leaves out one new entry.
using EntryPost = std::function<asio::awaitable<void>(const Json&)>;

// How two ids compare, where their formats make it sound: ids of digits
// both (Mastodon's, grown from 17 to 18 digits, and its counters) as
// numbers, by length and then digit by digit; other ids of equal length
// both (ULIDs, flakes, base 36) as texts. Any other pair: nothing.
std::optional<std::strong_ordering> compare_ids(std::string_view a, std::string_view b);

// The list's marker after a walk that saw `ids` (usable ones, in the
// server's order, the first page's first): the greatest of them where
// they compare with the first, else that first; never one that compares
// below `marker`. No ids: `marker`.
std::string next_marker(const std::string& marker, const std::vector<std::string>& ids);

// What a walk yields: the list's new marker, and the failure of a page
// after the first, which ended the paging.
struct ListWalk {
  std::string marker;
  std::optional<Error> later_failure;
};

// Fetches the list from `marker` on with `base` (its types) and posts each
// page's entries that `list` has not handled (newest first, as the server
// sends them), marking each handled once `post` is through with it.
asio::awaitable<Result<ListWalk>> walk_list(std::string marker, ListState& list, PageQuery base,
                                            bool catch_up, const PageFetch& fetch,
                                            const EntryPost& post);

}  // namespace vandrell
