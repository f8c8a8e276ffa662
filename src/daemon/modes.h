// The four modes the entry can start. Each runs to completion on the
// runtime's loop and yields the process exit status (ExitStatus).
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/runtime.h"
#include "feed/feed.h"

namespace vandrell {

// No argument: the poll daemon.
asio::awaitable<int> run_daemon(Runtime& runtime);
// --probe <instanz>: does the host answer as a Mastodon instance?
asio::awaitable<int> probe_instance(Runtime& runtime, std::string host);
// --trocken: fetch with the configured account, post and save nothing.
asio::awaitable<int> dry_run(Runtime& runtime);
// --eintrag <datei>: post one item built from a stored status.
asio::awaitable<int> post_test_entry(Runtime& runtime, std::string path, BusLimits limits = {});

}  // namespace vandrell
