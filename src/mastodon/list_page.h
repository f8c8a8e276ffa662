// One page of a list request (home timeline or notifications) with the
// optional query parts the plain requests never send: "min_id" for paging
// forward from a marker, "types[]" filters and the "supported_types[]"
// the client understands. With none of them, a page is requested exactly
// like fetch_home and fetch_notifications do. Loop
// thread; no state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/https_client.h"

namespace vandrell {

struct PageQuery {
  // The list's marker; empty: the newest entries.
  std::string marker;
  // Ask for the entries directly after the marker ("min_id") instead of
  // the newest ones newer than it ("since_id").
  bool after_marker = false;
  // "types[]" values, in order (notifications only); empty: none sent.
  std::vector<std::string> types;
  // "supported_types[]" values, in order (notifications only): the types
  // the client shows on its own. Mastodon 4.6 adds a "fallback" text to
  // notifications of the other types; it filters nothing.
  std::vector<std::string> supported_types;
};

// The query tail for `query`: "&types[]=…" for each type,
// "&supported_types[]=…" for each supported type, then "&min_id=…"
// (after_marker and a marker), else the marker is left to get_list's
// "&since_id=". Every value is percent-encoded like the marker there.
std::string page_query_tail(const PageQuery& query);

// get_list for `list_url` (the plain request's URL) with `query`.
asio::awaitable<Result<std::vector<Json>>> fetch_page(HttpsClient client, std::string list_url,
                                                      std::string token, PageQuery query);

}  // namespace vandrell
