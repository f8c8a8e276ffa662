// vandrell-konto, the settings program: its command line. Logs in to an
// instance with OAuth, shows and changes the settings in account.json,
// logs out, or serves all of that as a page; the work itself is
// konto/commands.h's and the page's (konto/page_run.h).
#pragma once

#include <string>
#include <vector>

namespace vandrell {

enum class KontoAction { kUsage, kAnmelden, kZeigen, kSetzen, kAn, kAus, kAbmelden, kSeite };

struct KontoCommand {
  KontoAction action = KontoAction::kUsage;
  std::vector<std::string> operands;  // after the command word
};

// The command from the arguments, program name first; kUsage for none, an
// unknown command or a wrong number of operands ("seite" takes none or
// "--kein-browser").
KontoCommand parse_konto_command(const std::vector<std::string>& args);

// One line per command.
std::string konto_usage();

// Runs the program: 0 success, 1 failure, 2 usage.
int run_konto(int argc, char** argv);

}  // namespace vandrell
