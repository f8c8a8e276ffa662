// The withdrawal of posted items read elsewhere: the items this daemon
// posted are kept in the state file (account/state_file.h, each list's
// "posted", newest first) so that they can be taken off the feed once the
// server's read marker passes them. The removals of a pass share one time
// budget (BusLimits::removals). Loop thread.
#pragma once

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "account/state_file.h"
#include "base/error.h"
#include "feed/feed.h"
#include "mastodon/read_markers.h"

namespace vandrell {

// What a withdrawal could not do: the removals that failed or timed out
// (not those left for lack of time), and the last one's error.
struct Withdrawal {
  std::size_t failed = 0;
  std::optional<Error> last;
};

// Takes the kept items at or below the read markers off the feed and out
// of `kept`, home first, each call limited to what is left of the bus's
// removals budget. What fails, or finds no time left, stays for the next
// pass; after the loss of the bus nothing more is tried or counted.
asio::awaitable<Withdrawal> withdraw_read(DaemonState& kept, const ReadMarkers& read,
                                          FeedProxy& proxy);

}  // namespace vandrell
