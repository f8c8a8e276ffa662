#include "daemon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/file.h"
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

// A FIFO in the log's place must not block the daemon, and a link must not
// carry its lines elsewhere: either way the line is lost.
TEST(Log, NeitherAFifoNorALinkTakesTheLine) {
  TempHome home;
  std::filesystem::create_directories(home.config());
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  // Held open for reading, so an open for writing would succeed at once.
  const FileDescriptor reader{::open(log_path().c_str(), O_RDONLY | O_NONBLOCK)};
  write_log("verloren");
  char byte = 0;
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "nothing written into the FIFO";
  std::filesystem::remove(log_path());

  write_text(home.path() / "elsewhere", "keep\n");
  std::filesystem::create_symlink(home.path() / "elsewhere", log_path());
  write_log("verloren");
  EXPECT_EQ(read_text(home.path() / "elsewhere"), "keep\n");
}

}  // namespace
}  // namespace vandrell
