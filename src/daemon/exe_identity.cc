#include "daemon/exe_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/utf8.h"

namespace vandrell {
namespace {

// Opened and then asked, not stat()ed by name: a user-mode emulator
// answers stat("/proc/self/exe") with its own file but opens the guest
// program, and on a real kernel both give the same answer.
std::optional<ExeIdentity> identity_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return ExeIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The kernel appends " (deleted)" to the link's target once the started
// file has been removed or replaced by rename.
std::string link_target(const std::filesystem::path& exe_link) {
  std::error_code ec;
  std::string target = to_valid_utf8(std::filesystem::read_symlink(exe_link, ec).string());
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

}  // namespace

std::optional<ExeIdentity> exe_identity(const std::filesystem::path& exe_link) {
  return identity_of(exe_link.string());
}

bool exe_replaced(const std::optional<ExeIdentity>& started,
                  const std::filesystem::path& exe_link) {
  if (!started) return false;
  const auto now = identity_of(link_target(exe_link));
  return !now || *now != *started;
}

bool exe_removed(const std::optional<ExeIdentity>& started, const std::filesystem::path& exe_link) {
  if (!started) return false;
  const std::string target = link_target(exe_link);
  struct stat st {};
  return !target.empty() && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
}

std::string uid_text(const std::filesystem::path& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line);
    std::string key, uid;
    if (fields >> key >> uid) return uid;
    return "?";
  }
  return "?";
}

}  // namespace vandrell
