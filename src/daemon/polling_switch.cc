/*
 * Keeps one cached answer, valid while a fresh stat of the account file equals the stored stamp.
 */
#include "daemon/polling_switch.h"

#include "account/account.h"

namespace vandrell {

std::optional<PollingSwitch::Stamp> PollingSwitch::stamp() {
  struct stat status {};
  if (::stat(account_path().c_str(), &status) != 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
               static_cast<std::int64_t>(status.st_size),
               static_cast<std::int64_t>(status.st_mtim.tv_sec),
               static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

bool PollingSwitch::on() {
  // Taken before the load, so a file replaced in between mismatches at the next call and is read
  // again.
  const std::optional<Stamp> now = stamp();
  // Without read_, a missing file's empty stamp would equal the initial stamp_ and skip the first
  // load.
  if (read_ && now == stamp_) return on_;
  const AccountFile account = load_account();
  on_ = account.enabled() && account.configured();
  stamp_ = now;
  read_ = true;
  return on_;
}

}  // namespace vandrell
