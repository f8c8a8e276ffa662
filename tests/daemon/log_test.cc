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
                                                "\\d\\d:\\d\\d:\\d\\d zwei\\\\nZeilen\n")))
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
  const auto log = home.config() / "vandrelld.log";
  std::filesystem::create_directories(log);
  EXPECT_NO_THROW(write_log("verloren"));
  EXPECT_TRUE(std::filesystem::is_empty(log));
  EXPECT_FALSE(std::filesystem::exists(home.config() / "vandrelld.log.1"));
  // The configuration directory cannot be created: a file stands in its way.
  std::filesystem::remove_all(home.config());
  write_text(home.config(), "file");
  EXPECT_NO_THROW(write_log("auch verloren"));
  EXPECT_EQ(read_text(home.config()), "file");
  // Once the way is free, the next line arrives as usual.
  std::filesystem::remove(home.config());
  write_log("wieder da");
  EXPECT_TRUE(read_text(log).ends_with(" wieder da\n"));
}

// Whatever a message holds, it makes one line of at most 4096 bytes.
TEST(Log, EveryMessageIsOneEscapedLineOfBoundedLength) {
  TempHome home;
  const std::size_t room = kLogLineMax - 10;  // "HH:MM:SS " before, "\n" after
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string line_feeds;
  for (std::size_t n = 0; n < (room - 3) / 2; ++n) line_feeds += "\\n";
  struct Case {
    std::string message;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"zwei\nZeilen", "zwei\\nZeilen"},
      {"Tab\tda", "Tab\\tda"},
      {"\x1b[2J\r\x7f!", "\\x1b[2J\\x0d\\x7f!"},
      {"C1 \xC2\x85 \xC2\x9F", "C1 \\x85 \\x9f"},
      {"back\\slash \xC2\xA0 \xC3\xA4 \xE2\x82\xAC", "back\\slash \xC2\xA0 \xC3\xA4 \xE2\x82\xAC"},
      {"kaputt \xFF", "kaputt \xEF\xBF\xBD"},
      {std::string(room, 'a'), std::string(room, 'a')},
      {std::string(room + 1, 'a'), std::string(room - 3, 'a') + ellipsis},
      {std::string(room - 4, 'a') + "\xE2\x82\xAC", std::string(room - 4, 'a') + "\xE2\x82\xAC"},
      {std::string(room - 2, 'a') + "\xE2\x82\xAC", std::string(room - 3, 'a') + ellipsis},
      {std::string(room - 4, 'a') + "\xE2\x82\xAC\xE2\x82\xAC",
       std::string(room - 4, 'a') + ellipsis},
      {std::string(5000, '\n'), line_feeds + "\\" + ellipsis},
      {std::string(1 << 20, 'x'), std::string(room - 3, 'x') + ellipsis},
  };
  const auto log = home.config() / "vandrelld.log";
  for (const Case& c : cases) {
    std::filesystem::remove(log);
    write_log(c.message);
    const std::string text = read_text(log);
    EXPECT_LE(text.size(), kLogLineMax);
    ASSERT_GT(text.size(), 9u);
    EXPECT_EQ(text.substr(9), c.written + "\n") << c.message.substr(0, 40);
  }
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
