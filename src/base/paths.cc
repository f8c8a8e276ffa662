/*
 * Builds the config, log and cache paths by appending names to home_dir(), creating nothing on
 * disk.
 */
#include "base/paths.h"

#include <cstdlib>
#include <system_error>

namespace vandrell {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::error_code ec;
    // With `ec` a failed lookup counts as no directory instead of throwing.
    if (std::filesystem::is_directory(std::filesystem::path(home) / ".config", ec)) return home;
  }
  return "/home/user";
}

std::filesystem::path config_dir() {
  return home_dir() / ".config" / "vandrell";
}

std::filesystem::path log_path() {
  return config_dir() / "vandrelld.log";
}

std::filesystem::path cache_dir() {
  return home_dir() / ".cache" / "vandrell";
}

}  // namespace vandrell
