// The daemon's log file, vandrelld.log in the configuration directory.
// Each call opens, appends one "HH:MM:SS message" line and closes; above
// 256 KiB the file is first renamed to vandrelld.log.1. A message is
// always one line: control characters are escaped (line feed as \n, tab as
// \t, others as \xHH), and a line longer than 4096 bytes is cut, ending in
// "…". Before that, every secret the process has met (base/secrets.h) is
// replaced by "[geheim]". The file is created with mode 0600: its lines
// name the account and its errors. Logging never fails and never reports:
// a line that cannot be written is lost. Called from the loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace vandrell {

inline constexpr std::uintmax_t kLogRotateAbove = 262144;
inline constexpr std::size_t kLogLineMax = 4096;

void write_log(std::string_view message);

// The same, into the log file at `path` (its rotation beside it).
void write_log_to(const std::filesystem::path& path, std::string_view message);

// Rewrites the log and its rotated generation without the lines that hold
// any of `secrets` (in any spelling holds_secret finds): lines of earlier
// versions may hold the token or the client secret. A file without such a
// line, a link or anything but a regular file is left as it is. Once, at
// the daemon's start.
void drop_log_lines_with(const std::vector<std::string>& secrets);

}  // namespace vandrell
