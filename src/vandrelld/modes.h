// The trial modes the entry can start beside the poll daemon. Each runs to completion on the
// runtime's loop and yields the process exit status (ExitStatus).
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "feed/feed.h"

namespace vandrell {
struct Instance;
}

namespace vandrell {

// --probe <instanz>: does the host answer as a Mastodon instance?
asio::awaitable<int> probe_instance(Instance& owner, std::string host);
// --trocken: fetch with the configured account, post and save nothing.
asio::awaitable<int> dry_run(Instance& owner);
// --eintrag <datei>: post one item built from a stored status.
asio::awaitable<int> post_test_entry(Instance& owner, std::string path, BusLimits limits = {});

}  // namespace vandrell
