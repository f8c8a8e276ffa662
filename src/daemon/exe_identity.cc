#include "daemon/exe_identity.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/utf8.h"

namespace vandrell {
namespace {

std::optional<ExeIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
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
