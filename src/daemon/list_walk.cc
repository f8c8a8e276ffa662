#include "daemon/list_walk.h"

#include <algorithm>
#include <set>

#include "mastodon/read_markers.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

bool id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// The entries of `page` worth posting, in server order: a usable id, newer
// than `marker`, and not `seen` before in this cycle (they are now).
std::vector<Json> new_entries(std::vector<Json> page, const std::string& marker,
                              std::set<std::string>& seen) {
  std::vector<Json> fresh;
  for (Json& entry : page) {
    std::string id = id_text(entry);
    if (!usable_id(id) || !newer_than(id, marker)) continue;
    if (!seen.insert(std::move(id)).second) continue;
    fresh.push_back(std::move(entry));
  }
  return fresh;
}

}  // namespace

bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= kMarkerMax && std::all_of(id.begin(), id.end(), id_character);
}

bool newer_than(std::string_view id, std::string_view marker) {
  if (marker.empty()) return true;
  return id != marker && !id_at_or_below(id, marker);
}

asio::awaitable<Result<ListWalk>> walk_list(std::string marker, PageQuery base, bool catch_up,
                                            const PageFetch& fetch, const PagePost& post) {
  ListWalk walk{std::move(marker), std::nullopt};
  std::set<std::string> seen;
  for (int page = 1; page <= kMostPages; ++page) {
    PageQuery query = base;
    query.marker = walk.marker;
    query.after_marker = catch_up;
    Result<std::vector<Json>> entries = co_await fetch(std::move(query));
    if (!entries) {
      if (page == 1) co_return entries.error();
      // The pages already posted keep their marker; the rest comes next cycle.
      walk.later_failure = entries.error();
      break;
    }
    const bool full = entries->size() >= kPageSize;
    const std::vector<Json> fresh = new_entries(std::move(*entries), walk.marker, seen);
    // A page with nothing new: the server ignores the marker or pages
    // backwards, and the next page would say the same.
    if (fresh.empty()) break;
    walk.marker = id_text(fresh.front());
    co_await post(fresh);
    if (!catch_up || !full) break;
  }
  co_return walk;
}

}  // namespace vandrell
