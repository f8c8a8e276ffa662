// Where the system keeps its files, evaluated afresh at each use from HOME,
// so that the daemon and the image cache agree without knowing each other.
#pragma once

#include <filesystem>

namespace vandrell {

// HOME when it is set, not empty and holds a .config directory, else
// "/home/user".
std::filesystem::path home_dir();
// home_dir()/.config/vandrell: the account file and the log.
std::filesystem::path config_dir();
// config_dir()/vandrelld.log: the daemon writes it, the settings page shows
// its end.
std::filesystem::path log_path();
// home_dir()/.cache/vandrell (not created).
std::filesystem::path cache_dir();

}  // namespace vandrell
