// The server's read markers (GET /api/v1/markers): how far the user has
// read the home timeline and the notifications in other apps. Read
// leniently: a missing or odd member is an empty marker, which hides
// nothing. Loop thread; no state between calls.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "mastodon/https_client.h"

namespace vandrell {

struct ReadMarkers {
  std::string home;           // "last_read_id" of the home timeline, or empty
  std::string notifications;  // "last_read_id" of the notifications, or empty
};

// "https://{instance}/api/v1/markers?timeline[]=home&timeline[]=notifications"
// with the token; fails like get_json.
asio::awaitable<Result<ReadMarkers>> fetch_read_markers(HttpsClient client, std::string instance,
                                                        std::string token);

// Whether the entry `id` is at or below `marker`. Only ids of digits on
// both sides compare (as numbers: by length, then digit by digit); any
// other pair is not, so such an entry is shown.
bool id_at_or_below(std::string_view id, std::string_view marker);

}  // namespace vandrell
