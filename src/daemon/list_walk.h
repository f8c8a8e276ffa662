// Fetching one list of a fetch cycle (home timeline or notifications) and
// posting each page, oldest entry first. Without catch-up that is one
// request from the marker. With it, a set marker is followed by "min_id"
// pages of the entries right after it, each moving the marker to its
// newest entry, for as long as pages come full, at most kMostPages per list
// and cycle. A failed first page fails the list; a later failure ends only
// the paging and is handed back. Loop thread.
//
// A server may ignore the marker or page backwards: only new entries are
// posted (an id usable as a marker, newer than the marker, not already
// had in this cycle), a page without any ends the paging, and the marker
// only ever moves to a new entry. Nothing is logged here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/list_page.h"

namespace vandrell {

inline constexpr std::size_t kPageSize = 20;
inline constexpr int kMostPages = 5;
inline constexpr std::size_t kMarkerMax = 64;

using PageFetch = std::function<asio::awaitable<Result<std::vector<Json>>>(PageQuery)>;
using PagePost = std::function<asio::awaitable<void>(const std::vector<Json>&)>;

// A marker goes into the next request's URL and into account.json: only
// what Mastodon ids are made of, 1 to kMarkerMax of [0-9A-Za-z_-].
bool usable_id(std::string_view id);

// Whether the entry `id` is newer than `marker`. Ids of digits on both
// sides compare as numbers (by length, then digit by digit); any other
// pair is newer unless equal. Everything is newer than an empty marker.
bool newer_than(std::string_view id, std::string_view marker);

// What a walk yields: the list's new marker, and the failure of a page
// after the first, which ended the paging.
struct ListWalk {
  std::string marker;
  std::optional<Error> later_failure;
};

// Fetches the list from `marker` on with `base` (its types) and posts each
// page's new entries (newest first, as the server sends them).
asio::awaitable<Result<ListWalk>> walk_list(std::string marker, PageQuery base, bool catch_up,
                                            const PageFetch& fetch, const PagePost& post);

}  // namespace vandrell
