/*
 * Turns the command line into one KontoAction with its operands, runs the matching function and
 * hands its result back as the exit status. run_konto parses first; run_command then indexes the
 * operands unchecked, relying on the counts parse_konto_command matched against kCommands.
 * Arguments that match no form become kUsage and end in the usage text.
 */
#include "konto/konto.h"

#include <cstdio>

#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "konto/commands.h"
#include "konto/page_run.h"

namespace vandrell {
namespace {

struct CommandForm {
  std::string_view word;
  std::size_t operands;
  KontoAction action;
};

// A form fits one exact operand count, so "seite" needs a row for each of its two.
constexpr CommandForm kCommands[] = {
    {"anmelden", 1, KontoAction::kAnmelden}, {"zeigen", 0, KontoAction::kZeigen},
    {"setzen", 2, KontoAction::kSetzen},     {"an", 0, KontoAction::kAn},
    {"aus", 0, KontoAction::kAus},           {"abmelden", 0, KontoAction::kAbmelden},
    {"seite", 0, KontoAction::kSeite},       {"seite", 1, KontoAction::kSeite},
};

constexpr std::string_view kNoBrowser = "--kein-browser";

int run_command(KontoCommand command) {
  const std::vector<std::string>& operands = command.operands;
  switch (command.action) {
    case KontoAction::kAnmelden:
      // log_in takes the instance by value, so its coroutine keeps its own copy of the operand.
      return run_on_new_instance(
          [&operands](Instance& owner) { return log_in(owner, operands[0]); });
    case KontoAction::kAbmelden:
      return run_on_new_instance([](Instance& owner) { return log_out(owner); });
    case KontoAction::kZeigen:
      return show_settings();
    case KontoAction::kSetzen:
      return set_setting(operands[0], operands[1]);
    case KontoAction::kAn:
    case KontoAction::kAus:
      return switch_polling(command.action == KontoAction::kAn);
    case KontoAction::kSeite:
      // The parser lets only kNoBrowser through as operand here, so its mere presence keeps the
      // browser closed.
      return serve_settings_page(PageOptions{.open_browser = operands.empty()});
    case KontoAction::kUsage:
      break;
  }
  report_line(konto_usage());
  return kExitUsage;
}

}  // namespace

KontoCommand parse_konto_command(const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  for (const CommandForm& form : kCommands) {
    // The 2 stands for program name and command word: "setzen interval 300" gives 4 arguments, 2 +
    // 2. On a wrong count the search goes on, which is how "seite --kein-browser" reaches the
    // second row.
    if (args[1] == form.word && args.size() == form.operands + 2) {
      std::vector<std::string> operands(args.begin() + 2, args.end());
      if (form.action == KontoAction::kSeite && !operands.empty() && operands[0] != kNoBrowser) {
        return {};
      }
      return {form.action, std::move(operands)};
    }
  }
  return {};
}

std::string konto_usage() {
  // The names after setzen are written out by hand: a by_setzen row added to kSettings must be
  // added here too.
  return "vandrell-konto anmelden <instanz>        anmelden: Link zeigen, Code lesen, Zugang "
         "speichern\n"
         "vandrell-konto zeigen                    die Einstellungen zeigen (Token nur als "
         "gesetzt/fehlt)\n"
         "vandrell-konto setzen <name> <wert>      interval (ganze Sekunden ab 120), home, "
         "mentions, images, avatars, catch_up, content_warnings, actor_titles, server_markers, "
         "withdraw_read (ja/nein), notification_types (mention,reblog,... oder -)\n"
         "vandrell-konto an | aus                  den Abruf ein- oder ausschalten\n"
         "vandrell-konto abmelden                  den Zugang widerrufen und aus der Datei "
         "entfernen\n"
         "vandrell-konto seite [--kein-browser]    all das auf einer Seite im Browser";
}

int run_konto(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const int status = run_command(parse_konto_command(args));
  std::fflush(stdout);
  return status;
}

}  // namespace vandrell
