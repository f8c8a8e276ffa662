/*
 * Checks how command-line arguments become a mode and an operand, first by calling parse_command
 * directly on a table of argument lists. The second test starts the real executable in a temporary
 * home and looks at its exit status, its output and the files it leaves.
 */
#include "vandrelld/entry.h"

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

TEST(CommandLine, PicksTheMode) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
    // The argument after --probe or --eintrag, or empty when there is none; for an unknown option,
    // the option itself.
    std::string operand;
  } cases[] = {
      {{"vandrelld"}, Mode::kDaemon, ""},
      {{"vandrelld", "--probe", "m.example", "extra"}, Mode::kProbe, "m.example"},
      {{"vandrelld", "--probe"}, Mode::kProbe, ""},
      {{"vandrelld", "--eintrag", "a.json", "b.json"}, Mode::kTestEntry, "a.json"},
      {{"vandrelld", "--trocken", "ignored"}, Mode::kDryRun, ""},
      {{"vandrelld", "--TROCKEN"}, Mode::kUnknown, "--TROCKEN"},
      {{"vandrelld", "-trocken"}, Mode::kUnknown, "-trocken"},
      {{"vandrelld", ""}, Mode::kUnknown, ""},
  };
  for (const auto& c : cases) {
    const Command command = parse_command(c.args);
    EXPECT_EQ(command.mode, c.mode) << c.args.back();
    EXPECT_EQ(command.operand, c.operand) << c.args.back();
  }
}

TEST(CommandLine, UnknownOptionPrintsUsageAndTouchesNothing) {
  testing::TempHome home;
  // Split in two because a hex escape takes every hex digit that follows: unsplit, b and e would
  // join \xf6.
  const std::string odd =
      "--pr\xf6"
      "be";  // not UTF-8: quoted back byte for byte
  const auto run = testing::run_process({testing::vandrelld_path(), odd, "x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "unbekannt: " + odd + " (bekannt: --probe <instanz>, --trocken, --eintrag <datei>)\n");
  EXPECT_TRUE(std::filesystem::is_empty(home.path() / ".config")) << "no log, no file";
}

}  // namespace
}  // namespace vandrell
