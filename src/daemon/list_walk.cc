#include "daemon/list_walk.h"

#include <algorithm>
#include <set>

#include "text/item_fields.h"

namespace vandrell {
namespace {

bool all_digits(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries of `page` that `list` has not handled, each once, in the
// server's order; the usable ids of the whole page go to `ids`.
std::vector<Json> new_entries(std::vector<Json> page, const ListState& list,
                              std::vector<std::string>& ids) {
  std::vector<Json> fresh;
  std::set<std::string> on_page;
  for (Json& entry : page) {
    std::string id = id_text(entry);
    if (!usable_id(id)) continue;
    ids.push_back(id);
    if (is_handled(list, id) || !on_page.insert(std::move(id)).second) continue;
    fresh.push_back(std::move(entry));
  }
  return fresh;
}

// Posts `fresh` oldest first (the server sends the newest first), marking
// each entry handled once its post is through, so that an entry is
// handled only once whatever comes after it.
asio::awaitable<void> post_oldest_first(const std::vector<Json>& fresh, ListState& list,
                                        const EntryPost& post) {
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    co_await post(*it);
    mark_handled(list, id_text(*it));
  }
}

}  // namespace

std::optional<std::strong_ordering> compare_ids(std::string_view a, std::string_view b) {
  const bool a_digits = all_digits(a);
  if (a_digits != all_digits(b)) return std::nullopt;
  if (a_digits && a.size() != b.size()) return a.size() <=> b.size();
  if (a.size() != b.size()) return std::nullopt;
  return a <=> b;
}

std::string next_marker(const std::string& marker, const std::vector<std::string>& ids) {
  if (ids.empty()) return marker;
  std::string greatest = ids.front();
  for (const std::string& id : ids) {
    if (compare_ids(id, greatest) == std::strong_ordering::greater) greatest = id;
  }
  if (!marker.empty() && compare_ids(greatest, marker) == std::strong_ordering::less) return marker;
  return greatest;
}

asio::awaitable<Result<ListWalk>> walk_list(std::string marker, ListState& list, PageQuery base,
                                            bool catch_up, const PageFetch& fetch,
                                            const EntryPost& post) {
  ListWalk walk{marker, std::nullopt};
  std::vector<std::string> ids;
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
    const std::vector<Json> fresh = new_entries(std::move(*entries), list, ids);
    walk.marker = next_marker(marker, ids);
    // A page with nothing new: the server ignores the marker or pages
    // backwards, and the next page would say the same.
    if (fresh.empty()) break;
    co_await post_oldest_first(fresh, list, post);
    if (!catch_up || !full) break;
  }
  co_return walk;
}

}  // namespace vandrell
