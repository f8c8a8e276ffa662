// The image cache: avatars and media previews stored once under
// ~/.cache/vandrell, named by the FNV-1a hash of their URL, reused without
// network, held to 512 KiB each, and pruned to 6 MiB, oldest first. Runs
// on the loop thread; file writing goes to the worker pool. Reports its own
// failed downloads as "Bild: {}" through the budget's log function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/paths.h"
#include "mastodon/https_client.h"

namespace vandrell {

inline constexpr std::uint64_t kMaxPictureBytes = 524288;
inline constexpr std::uint64_t kCacheLimitBytes = 6291456;

// What one pass may still download. `workers` runs the blocking file work;
// `log`, when given, receives each failed download's line.
struct ImageBudget {
  HttpsClient client;
  std::uint32_t remaining = 0;
  asio::thread_pool* workers = nullptr;
  void (*log)(std::string_view line) = nullptr;
};

// 16 hex digits of the URL's FNV-1a hash plus its extension.
std::string cache_file_name(std::string_view url);

// The local path of the picture, downloading it when it is not cached and
// the budget allows; the empty text when there is no local picture, also
// whenever the cache directory is a symbolic link.
asio::awaitable<std::string> cached_image(std::string url, ImageBudget& budget);

// True when the cache directory itself is a symbolic link. Such a cache
// is neither written nor pruned: the link may lead to a folder whose
// files are not ours to delete.
bool cache_dir_is_link();

// Deletes the oldest regular files until the cache holds at most 6 MiB.
// Deletes nothing and returns false when the cache directory is a
// symbolic link. Never throws.
bool prune_cache();

}  // namespace vandrell
