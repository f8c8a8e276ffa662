// vandrell-konto, the settings program: logs in to an instance with OAuth,
// shows and changes the settings in account.json, logs out. Every change
// goes through change_account with the program's own temporary file, so a
// save of the daemon at the same moment cannot remove or rename it. Output
// is plain lines on standard output; every text that came from a server
// or a file is escaped. No log is written. Tokens and client secrets never
// appear in any output; they come from the instance and stay in the file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"

namespace vandrell {

// The temporary file of the program's account writes.
inline constexpr std::string_view kKontoTemporary = "account.json.konto";

enum class KontoAction { kUsage, kAnmelden, kZeigen, kSetzen, kAn, kAus, kAbmelden };

struct KontoCommand {
  KontoAction action = KontoAction::kUsage;
  std::vector<std::string> operands;  // after the command word
};

// The command from the arguments, program name first; kUsage for none, an
// unknown command or a wrong number of operands.
KontoCommand parse_konto_command(const std::vector<std::string>& args);

// One line per command.
std::string konto_usage();

// Runs the program: 0 success, 1 failure, 2 usage.
int run_konto(int argc, char** argv);

// Prints "{command}: {error chain}" (escaped) and returns 1.
int report_command_failure(std::string_view command, const Error& error);

// "anmelden": "https://" and one trailing "/" removed; fails with "keine
// gueltige Instanz: {}" for an empty host or one holding "/", "@", "?",
// "#", white space or control characters.
Result<std::string> instance_from_argument(std::string_view given);

// One line from `fd` with white space trimmed at both ends: fails on an
// empty line, the end of input, more than 4096 bytes, or no line within
// `limit`.
Result<std::string> read_code_line(int fd, std::chrono::milliseconds limit);

struct Instance;

// The commands. The settings commands need no run-long owner.
asio::awaitable<int> log_in(Instance& owner, std::string instance);
asio::awaitable<int> log_out(Instance& owner);
int show_settings();
int set_setting(const std::string& name, const std::string& value);
int switch_polling(bool on);

}  // namespace vandrell
