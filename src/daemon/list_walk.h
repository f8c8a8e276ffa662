// Fetching one list of a fetch cycle (home timeline or notifications) and
// posting each page, oldest entry first. Without catch-up that is one
// request from the marker. With it, a set marker is followed by "min_id"
// pages of the entries right after it, each moving the marker to its
// first entry, for as long as pages come full, at most kMostPages per list
// and cycle. A failed first page fails the list; a later failure is logged
// and ends only the paging. Loop thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/list_page.h"

namespace vandrell {

inline constexpr std::size_t kPageSize = 20;
inline constexpr int kMostPages = 5;

using PageFetch = std::function<asio::awaitable<Result<std::vector<Json>>>(PageQuery)>;
using PagePost = std::function<asio::awaitable<void>(const std::vector<Json>&)>;

// Fetches and posts the list from `marker` on with `base` (its types) and
// yields the list's new marker.
asio::awaitable<Result<std::string>> walk_list(std::string marker, PageQuery base, bool catch_up,
                                               const PageFetch& fetch, const PagePost& post);

}  // namespace vandrell
