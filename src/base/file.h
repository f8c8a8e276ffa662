// Reading a whole small file into memory, with the system's text for a
// failure ("No such file or directory", "Is a directory", ...).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace vandrell {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vandrell
