// The daemon's state file, gepostet.json in config_dir: per list, the ids
// of the entries it handled lately (posted or deliberately left out), so
// that no entry is posted twice whatever its server's ids and order, and
// the posted items' feed numbers, for their withdrawal. Version 2:
//
//   {"version": 2, "instance": "…",
//    "home": {"handled": ["id", …], "posted": [[feed id, "id"], …]},
//    "notifications": {"handled": […], "posted": […]}}
//
// each list newest first, at most kMostHandled and kMostPosted long. The
// members this version does not know, at the top and in a list, are kept
// when the file is rewritten. Version 1 ({"home": [[feed id, "id"], …],
// "notifications": …}, naming no login) is taken as the current login's
// and converted: its posted ids count as handled. A file of another
// instance, another version, or one that is damaged, not a regular file of
// this user (a link is not followed), or larger than 1 MiB reads as empty,
// with the reason. Read leniently: odd elements and ids that could not be
// markers are left out, so that an id longer than kIdMax is never stored.
// Pure functions, but for load_state and write_state (blocking file work,
// any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_lock.h"
#include "base/error.h"
#include "base/json.h"

namespace vandrell {

inline constexpr const char* kStateFile = "gepostet.json";
inline constexpr std::int64_t kStateVersion = 2;
// Larger files are not read: the lists are a few dozen KiB at most.
inline constexpr std::size_t kStateFileLimit = 1024 * 1024;
inline constexpr std::size_t kMostHandled = 500;
inline constexpr std::size_t kMostPosted = 200;
inline constexpr std::size_t kIdMax = 64;

// An id that can go into a request's URL and into the files: 1 to kIdMax
// of [0-9A-Za-z_-], what the servers' ids are made of.
bool usable_id(std::string_view id);

struct PostedItem {
  std::int64_t feed_id = 0;  // what addItem returned
  std::string entry_id;      // the status's or the notification's id

  bool operator==(const PostedItem&) const = default;
};

// One list's part of the state.
struct ListState {
  std::vector<std::string> handled;  // newest first
  std::vector<PostedItem> posted;    // newest first
  Json others = Json::object();      // the members this version does not know

  bool operator==(const ListState&) const = default;
};

struct DaemonState {
  std::string instance;
  ListState home;
  ListState notifications;
  Json others = Json::object();

  bool operator==(const DaemonState&) const = default;
};

// Whether `id` is among the list's handled ids.
bool is_handled(const ListState& list, std::string_view id);

// Puts a usable `id` in front of the handled ids, dropping the oldest
// beyond kMostHandled; an unusable id is not stored.
void mark_handled(ListState& list, std::string id);

// Puts `item` in front of `posted`, dropping the oldest beyond kMostPosted.
void remember(std::vector<PostedItem>& posted, PostedItem item);

// What reading the state file gave: the state for `instance`, whether the
// file holds it as it is (or is missing, the state being empty), and why
// the file was read as empty (nothing when it was used, converted or
// missing).
struct StateRead {
  DaemonState state;
  bool as_stored = false;
  std::string unused_because;
};

// The state for `instance` from the file's bytes.
StateRead parse_state(std::string_view text, const std::string& instance);

// The written form: sorted members, two-space indentation, final line feed.
std::string render_state(const DaemonState& state);

// Reads config_dir()/gepostet.json for `instance`.
StateRead load_state(const std::string& instance);

// Replaces config_dir()/gepostet.json with `state` (mode 0600, synced; a
// link there is replaced, never followed) under the held lock, without
// syncing the directory: the caller does that once for the files of its
// save (sync_directory).
Status write_state(const DaemonState& state, const AccountLock& lock);

}  // namespace vandrell
