#include "daemon/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

TEST(Log, FirstLineCreatesTheDirectoryAndTheFile) {
  TempHome home;
  ASSERT_FALSE(std::filesystem::exists(home.config()));
  write_log("gestartet");
  write_log("zwei\nZeilen");
  const std::string text = read_text(home.config() / "vandrelld.log");
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d gestartet\n"
                                                "\\d\\d:\\d\\d:\\d\\d zwei\nZeilen\n")))
      << text;
}

TEST(Log, RotatesOnlyAboveTheThreshold) {
  TempHome home;
  const auto log = home.config() / "vandrelld.log";
  const auto rotated = home.config() / "vandrelld.log.1";

  write_text(log, std::string(kLogRotateAbove, 'x'));
  write_log("noch hinein");
  EXPECT_FALSE(std::filesystem::exists(rotated)) << "exactly 256 KiB is not rotated";
  EXPECT_GT(std::filesystem::file_size(log), kLogRotateAbove);

  write_text(rotated, "old generation");
  write_log("neu");
  EXPECT_GT(std::filesystem::file_size(rotated), kLogRotateAbove) << "replaced the old .1";
  EXPECT_TRUE(read_text(log).ends_with(" neu\n"));
  EXPECT_EQ(read_text(log).size(), 13u);
}

TEST(Log, NeverFails) {
  TempHome home;
  // The log path is a directory: the line is lost, nothing else happens.
  std::filesystem::create_directories(home.config() / "vandrelld.log");
  write_log("verloren");
  // The configuration directory cannot be created: a file stands in its way.
  std::filesystem::remove_all(home.path() / ".config" / "vandrell");
  write_text(home.path() / ".config" / "vandrell", "file");
  write_log("auch verloren");
  SUCCEED();
}

}  // namespace
}  // namespace vandrell
