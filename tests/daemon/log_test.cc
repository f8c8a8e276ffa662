#include "daemon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/file.h"
#include "base/secrets.h"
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

// The log names the account and quotes servers: only its owner reads it,
// whatever the umask, the rotated generation's successor included.
TEST(Log, CreatedForItsOwnerOnly) {
  TempHome home;
  const mode_t before = ::umask(0);
  write_log("eins");
  write_text(home.config() / "vandrelld.log", std::string(kLogRotateAbove + 1, 'x'));
  write_log("nach dem Drehen");
  ::umask(before);
  struct stat status {};
  ASSERT_EQ(::stat((home.config() / "vandrelld.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(read_text(home.config() / "vandrelld.log").ends_with(" nach dem Drehen\n"));
}

// A secret the daemon has met never reaches a line, however a server or a
// library put it into the message, and also when the line is cut.
TEST(Log, NoLineShowsASecret) {
  TempHome home;
  remember_secret("TOK-fuer-das-log/1");
  write_log("mastodon: 401: invalid token: Bearer TOK-fuer-das-log/1");
  write_log("Anfrage: token=TOK-fuer-das-log%2F1&x=1");
  write_log("abgeschnitten: Bearer TOK-fuer-da");
  write_log(std::string(kLogLineMax - 20, 'a') + "TOK-fuer-das-log/1");
  const std::string text = read_text(home.config() / "vandrelld.log");
  EXPECT_EQ(text.find("TOK-fuer"), std::string::npos) << text;
  EXPECT_NE(text.find(" mastodon: 401: invalid token: Bearer [geheim]\n"), std::string::npos);
  EXPECT_NE(text.find(" Anfrage: token=[geheim]&x=1\n"), std::string::npos);
  EXPECT_NE(text.find(" abgeschnitten: Bearer [geheim]\n"), std::string::npos);
}

// However the message spells a secret the daemon has met, and whatever
// password a URL in it carries, the line holds "[geheim]" in its place.
TEST(Log, NoSpellingOfASecretReachesALine) {
  TempHome home;
  remember_secret("Tok/Log+Zeile/42");
  const struct {
    std::string message;
    std::string line;
  } cases[] = {
      {"Bearer Tok/Log+Zeile/42", "Bearer [geheim]"},
      {"token=Tok%2FLog%2BZeile/42&x", "token=[geheim]&x"},
      {R"({"t":"Tok\/Log+Zeile\/42"})", R"({"t":"[geheim]"})"},
      {"TOK/LOG+ZEILE/42", "[geheim]"},
      {"Unsupported proxy scheme for 'socks9://bob:Proxy-Pass-123@proxy:1080'",
       "Unsupported proxy scheme for 'socks9://[geheim]@proxy:1080'"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home.config() / "vandrelld.log");
    write_log(c.message);
    const std::string text = read_text(home.config() / "vandrelld.log");
    EXPECT_EQ(text.substr(std::min<std::size_t>(9, text.size())), c.line + "\n") << c.message;
  }
}

// Lines that earlier versions wrote with the token or the client secret in
// them go once, at start, in whatever spelling they hold it; every other
// line stays as it was, and a file without such a line, or a link, is not
// rewritten.
TEST(Log, StartDropsTheLinesThatHoldTheTokenOrTheClientSecret) {
  TempHome home;
  const std::vector<std::string> secrets = {"TOK-alt/geschrieben", "client-geheimnis-1"};
  const auto log = home.config() / "vandrelld.log";
  const auto rotated = home.config() / "vandrelld.log.1";
  write_text(rotated, "08:00:00 alt Bearer TOK-alt/geschrieben\n08:00:01 alt bleibt\n");
  write_text(log,
             "09:00:00 gestartet\n09:00:01 mastodon: 401: Bearer TOK-alt/geschrieben\n"
             "09:00:02 token=TOK-alt%2Fgeschrieben\n09:00:03 bleibt\n"
             "09:00:04 {\"t\":\"TOK-alt\\/geschrieben\"}\n09:00:05 BEARER TOK-ALT/GESCHRIEBEN\n"
             "09:00:06 client_secret=Client-Geheimnis-1&token=TOK-aelter-noch\n"
             "09:00:07 ohne Ende TOK-alt/geschrieben");
  ::chmod(log.c_str(), 0644);
  drop_log_lines_with(secrets);
  EXPECT_EQ(read_text(log), "09:00:00 gestartet\n09:00:03 bleibt\n");
  EXPECT_EQ(read_text(rotated), "08:00:01 alt bleibt\n");
  struct stat status {};
  ASSERT_EQ(::stat(log.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.config() / "vandrelld.log.neu"));

  // Nothing to drop: the very same file stays.
  ASSERT_EQ(::stat(log.c_str(), &status), 0);
  drop_log_lines_with(secrets);
  struct stat again {};
  ASSERT_EQ(::stat(log.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, status.st_ino);
  // A short token would hit ordinary words: nothing is dropped for it.
  drop_log_lines_with({"bleibt", ""});
  EXPECT_EQ(read_text(log), "09:00:00 gestartet\n09:00:03 bleibt\n");

  // A link in the log's place is not followed.
  std::filesystem::remove(log);
  write_text(home.path() / "fremd", "Bearer TOK-alt/geschrieben\n");
  std::filesystem::create_symlink(home.path() / "fremd", log);
  drop_log_lines_with(secrets);
  EXPECT_EQ(read_text(home.path() / "fremd"), "Bearer TOK-alt/geschrieben\n");
}

}  // namespace
}  // namespace vandrell
