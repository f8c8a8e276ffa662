// Whether polling would run, as a Refresh asks it: switched on and
// configured in account.json. Anyone on the session bus can send the
// signal as often as it likes, so the file is read again only when it
// changed: when its device, inode, size or modification time (to the
// nanosecond) differ from the last read. The settings program replaces the
// file by rename, which always gives a new inode. Loop thread only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace vandrell {

class PollingSwitch {
 public:
  // Switched on and configured, from the last read of the file unless
  // it changed since.
  bool on();

 private:
  struct Stamp {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t seconds;
    std::int64_t nanoseconds;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  // Nothing when there is no file to stat at account_path() (a link
  // followed, as the read follows it).
  static std::optional<Stamp> stamp();

  bool read_ = false;
  std::optional<Stamp> stamp_;
  bool on_ = false;
};

}  // namespace vandrell
