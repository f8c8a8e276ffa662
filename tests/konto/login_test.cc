// The terminal login's pure parts: the instance from the argument and the
// code from standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "konto/commands.h"

namespace vandrell {
namespace {

TEST(Login, OnlyAHostWithAnOptionalPortIsAnInstance) {
  const struct {
    const char* given;
    const char* instance;  // nullptr: refused
  } cases[] = {
      {"mastodon.example", "mastodon.example"},
      {"https://mastodon.example/", "mastodon.example"},
      {"mastodon.example:8443/", "mastodon.example:8443"},
      {"[::1]:443", "[::1]:443"},
      {"", nullptr},
      {"https://", nullptr},
      {"http://mastodon.example", nullptr},
      {"mastodon.example//", nullptr},
      {"mastodon.example/pfad", nullptr},
      {"anna@mastodon.example", nullptr},
      {"mastodon.example?x", nullptr},
      {"mastodon.example#x", nullptr},
      {"masto don.example", nullptr},
      {"mastodon.example\n", nullptr},
      {"mastodon\xC2\xA0.example", nullptr},
      {"mastodon\x1b.example", nullptr},
      {"mastodon\xff.example", nullptr},
  };
  for (const auto& c : cases) {
    const Result<std::string> instance = instance_from_argument(c.given);
    if (c.instance == nullptr) {
      ASSERT_FALSE(instance.ok()) << c.given;
      // The refusal repeats the argument byte for byte, control characters and invalid UTF-8
      // included.
      EXPECT_EQ(instance.error().message(), std::string{"keine gueltige Instanz: "} + c.given);
    } else {
      ASSERT_TRUE(instance.ok()) << c.given;
      EXPECT_EQ(*instance, c.instance);
    }
  }
}

TEST(Login, OneTrimmedLineWithinTheTimeLimit) {
  // Only the first line counts: "abc\r\nmehr\n" gives "abc", without the carriage return. Blanks
  // go at both ends but stay inside, as in "abc def".
  const struct {
    std::string input;
    std::string code;  // empty: the error below
    std::string error;
  } cases[] = {
      {"abc\r\nmehr\n", "abc", ""},
      {"\t abc def \n", "abc def", ""},
      {"ohne Zeilenende", "ohne Zeilenende", ""},
      {"\n", "", "kein Code eingegeben"},
      {std::string(4097, 'x'), "", "Code zu lang"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The whole input is written before anyone reads, so it has to fit into the pipe's buffer;
    // 4097 bytes do on Linux.
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    // The write end is already closed, so input without a line feed ends at end of file instead of
    // waiting for the five seconds.
    const Result<std::string> code = read_code_line(fds[0], std::chrono::seconds(5));
    ::close(fds[0]);
    if (c.code.empty()) {
      ASSERT_FALSE(code.ok()) << c.input;
      EXPECT_EQ(code.error().message(), c.error);
    } else {
      ASSERT_TRUE(code.ok()) << c.input;
      EXPECT_EQ(*code, c.code);
    }
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end stays open during this call, so the reader sees neither data nor end of file and
  // only the 50 ms can end it.
  const Result<std::string> silent = read_code_line(fds[0], std::chrono::milliseconds(50));
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().message(), "kein Code eingegeben (Zeit abgelaufen)");
}

}  // namespace
}  // namespace vandrell
