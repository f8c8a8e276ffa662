// The account file account.json: configuration written by the settings
// program, plus the two read markers that only the daemon writes. Read
// leniently (any bad file reads as defaults), written strictly and
// atomically through a temporary file and rename, under the account lock
// (account/account_lock.h). A symbolic link at account.json is followed
// for reading and for writing alike: the link stays, its target is
// replaced. Paths are evaluated afresh at each use, from HOME.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_lock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/paths.h"

namespace vandrell {

// config_dir()/account.json.
std::filesystem::path account_path();

inline constexpr std::int64_t kDefaultInterval = 600;
inline constexpr std::int64_t kMinimumInterval = 120;

// The whole top-level object of account.json, unknown members included.
class AccountFile {
 public:
  AccountFile() = default;
  explicit AccountFile(Json object) : object_(std::move(object)) {}

  std::string instance() const { return string_member(object_, "instance"); }
  std::string token() const { return string_member(object_, "token"); }
  std::string last_home() const { return string_member(object_, "last_home"); }
  std::string last_notification() const { return string_member(object_, "last_notification"); }
  bool enabled() const { return bool_member(object_, "enabled", true); }
  bool home() const { return bool_member(object_, "home", true); }
  bool mentions() const { return bool_member(object_, "mentions", true); }
  bool images() const { return bool_member(object_, "images", true); }
  bool avatars() const { return bool_member(object_, "avatars", true); }
  // Seconds between passes: 600 unless "interval" is a number, never below 120.
  std::int64_t interval() const;
  // Both "instance" and "token" are set.
  bool configured() const { return !instance().empty() && !token().empty(); }

  const Json& object() const { return object_; }

 private:
  Json object_ = Json::object();
};

// The account's token and its stored client secret (either may be empty).
std::vector<std::string> account_secrets(const AccountFile& account);

// Adds the account's token and its stored client secret to the secrets
// that no log line or printed line shows (base/secrets.h).
void remember_account_secrets(const AccountFile& account);

// Reads account.json; every kind of bad or missing file gives defaults.
AccountFile load_account();

// Parses account-file bytes with the same lenient rule.
AccountFile parse_account(std::string_view text);

// The written form: sorted members, two-space indentation, final line feed.
std::string render_account(const AccountFile& account);

// account.json read for a change: a missing file is an empty object; a file
// that cannot be read, is larger than 1 MiB, or is not one JSON object is an
// error, so that nothing is ever written over what the user must repair.
Result<Json> load_account_for_change();

// Writes `object` in the written form as account.json, or as the target of
// a link there: its directory is created; `temporary_name` in that
// directory (a stale one removed first) is created anew, never through a
// link, with mode 0600 from the first byte, filled, synced, renamed onto
// the file, and the directory synced. Each writer has its own temporary
// name, so that two writers never remove or rename each other's file. On
// failure the file is unchanged and the temporary file is gone. The caller
// holds the lock.
Status write_account(const Json& object, std::string_view temporary_name);

// Takes the lock (waiting up to kLockWait), re-reads the file with
// load_account_for_change, applies `change` and writes the result with
// write_account when `change` returns true; the lock is released after the
// write. `change` runs between the read and the write.
Status change_account_if(std::string_view temporary_name, const std::function<bool(Json&)>& change);

// change_account_if with a change that always writes.
Status change_account(std::string_view temporary_name, const std::function<void(Json&)>& change);

// Whether account.json can be written at all: creates and removes
// `temporary_name` where write_account would create it (without the lock,
// since nothing is replaced). Fails with the error the write would meet.
Status probe_account_writable(std::string_view temporary_name);

// Writes `text` as the file `name` in config_dir (created when missing) the
// way account.json is written: a link there is followed; the file is
// replaced through `temporary_name` beside it, created anew (a stale one
// removed first, never through a link) with mode 0600, synced, renamed
// onto it, and the directory synced. On failure the old file is unchanged
// and the temporary file is gone.
Status replace_config_file(const std::string& name, std::string_view temporary_name,
                           const std::string& text);

// What a marker save did.
enum class MarkerSave {
  kSaved,
  // The file now holds another login (another instance, or no token): the
  // markers of the pass belong to the old one and are not written.
  kOtherLogin,
};

// Under the held `lock`: re-reads the file and, when its "instance" is
// still `instance` and its token is not empty, sets both markers as
// strings and replaces the file (mode 0600), every other member kept.
// `before_rename` runs after the read and the check of the login, before
// the write: the daemon writes its state file there, tests pause there. On
// failure account.json is unchanged.
Result<MarkerSave> save_markers(const AccountLock& lock, const std::string& instance,
                                const std::string& last_home, const std::string& last_notification,
                                const std::function<void()>& before_rename = {});

}  // namespace vandrell
