// Who the daemon is: the identity of its executable file, to notice a
// package update that replaces it, and the uid text of the start line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vandrell {

struct ExeIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ExeIdentity&) const = default;
};

// Device and inode of the file behind `exe_link` (the link followed).
std::optional<ExeIdentity> exe_identity(const std::filesystem::path& exe_link = "/proc/self/exe");

// True when the file that `exe_link` names is gone or is another file
// than `started`. Never true without a recorded identity.
bool exe_replaced(const std::optional<ExeIdentity>& started,
                  const std::filesystem::path& exe_link = "/proc/self/exe");

// True when no file is left at the path that `exe_link` names (the
// package was removed), rather than another one (it was replaced). Never
// true without a recorded identity.
bool exe_removed(const std::optional<ExeIdentity>& started,
                 const std::filesystem::path& exe_link = "/proc/self/exe");

// The real uid from the "Uid:" line of `status_file`, or "?".
std::string uid_text(const std::filesystem::path& status_file = "/proc/self/status");

}  // namespace vandrell
