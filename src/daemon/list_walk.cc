#include "daemon/list_walk.h"

#include "daemon/log.h"
#include "text/item_fields.h"

namespace vandrell {

asio::awaitable<Result<std::string>> walk_list(std::string marker, PageQuery base, bool catch_up,
                                               const PageFetch& fetch, const PagePost& post) {
  for (int page = 1; page <= kMostPages; ++page) {
    PageQuery query = base;
    query.marker = marker;
    query.after_marker = catch_up;
    Result<std::vector<Json>> entries = co_await fetch(std::move(query));
    if (!entries) {
      if (page == 1) co_return entries.error();
      // The pages already posted keep their marker; the rest comes next cycle.
      write_log("mastodon: " + error_chain(entries.error()));
      break;
    }
    co_await post(*entries);
    if (!entries->empty()) marker = id_text(entries->front());
    // Without a marker the next page would be the newest entries again.
    if (!catch_up || entries->size() < kPageSize || marker.empty()) break;
  }
  co_return marker;
}

}  // namespace vandrell
