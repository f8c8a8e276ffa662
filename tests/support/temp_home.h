// A temporary HOME with a .config directory, set for the test's duration
// and removed afterwards. Tests that use it must not run in parallel
// within one process (ctest runs each test in its own process).
#pragma once

#include <filesystem>
#include <string>

namespace vandrell::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config() const { return path_ / ".config" / "vandrell"; }

 private:
  std::filesystem::path path_;
  std::string old_home_;
  bool had_home_ = false;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vandrell::testing
