/*
 * Turns the command line into one Command and runs the matching coroutine on a new instance, whose
 * result becomes the exit status. An unknown option is answered with the usage line before any
 * instance is created.
 */
#include "vandrelld/entry.h"

#include <cstdio>

#include "app/exit_status.h"
#include "app/instance.h"
#include "daemon/daemon.h"
#include "vandrelld/modes.h"

namespace vandrell {
namespace {

// Takes the command by value so that the coroutine frame owns the operand while the mode runs.
asio::awaitable<int> run_mode(Instance& owner, Command command) {
  switch (command.mode) {
    case Mode::kDaemon:
      co_return co_await run_daemon(owner);
    case Mode::kProbe:
      co_return co_await probe_instance(owner, std::move(command.operand));
    case Mode::kDryRun:
      co_return co_await dry_run(owner);
    case Mode::kTestEntry:
      co_return co_await post_test_entry(owner, std::move(command.operand));
    // run_entry has already turned this mode away; the case keeps the switch complete and ends in
    // the usage status.
    case Mode::kUnknown:
      break;
  }
  co_return kExitUsage;
}

}  // namespace

Command parse_command(const std::vector<std::string>& args) {
  if (args.size() < 2) return {Mode::kDaemon, {}};
  const std::string& option = args[1];
  // A missing operand becomes an empty string and later arguments are ignored: "--probe a b"
  // probes "a".
  const std::string operand = args.size() > 2 ? args[2] : std::string{};
  if (option == "--probe") return {Mode::kProbe, operand};
  if (option == "--eintrag") return {Mode::kTestEntry, operand};
  if (option == "--trocken") return {Mode::kDryRun, {}};
  return {Mode::kUnknown, option};
}

std::string usage_message(const std::string& option) {
  return "unbekannt: " + option + " (bekannt: --probe <instanz>, --trocken, --eintrag <datei>)\n";
}

int run_entry(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  Command command = parse_command(args);
  if (command.mode == Mode::kUnknown) {
    const std::string usage = usage_message(command.operand);
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    return kExitUsage;
  }
  // The lambda moves the command out, so its operand must not be read after this call.
  const int status = run_on_new_instance(
      [&command](Instance& owner) { return run_mode(owner, std::move(command)); });
  std::fflush(stdout);
  return status;
}

}  // namespace vandrell
