// The settings program's work, for the terminal commands and the settings
// page alike: the login in two halves, the logout, the one table of
// settings and the commands built on them. Every change goes through
// change_account under the account lock, with the program's own temporary
// file; a lock held by the daemon for longer than 5 s fails the command
// with "Kontodatei gesperrt (5 s gewartet)". Output is plain lines on
// standard output; every text that came from a server or a file is
// escaped. No log is written. Tokens, client secrets and login codes never
// appear in any output (base/secrets.h hides what a server repeats); they
// come from the instance and stay in the file. The functions that return
// values instead of printing are the commands' work, for the page; the
// coroutines run on the loop thread of an Instance.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/https_client.h"
#include "mastodon/oauth.h"

namespace vandrell {

// The temporary file of the program's account writes.
inline constexpr std::string_view kKontoTemporary = "account.json.konto";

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

// The first half of anmelden: the instance checked, the file checked
// readable and writable, the account lock taken once and let go, the
// stored registration checked with the instance (check_registration) or a
// new one made, not yet stored. The link to show is authorize_url(app).
struct LoginStart {
  HttpsClient client;
  AppRegistration app;
};
asio::awaitable<Result<LoginStart>> begin_login(Instance& owner, std::string given);

// The second half: the code exchanged for a token, whose account is asked
// and whose login is stored with its registration, under the lock only
// for that read, change and write. A token that is not stored in the end
// (the account unknown, the lock not to be had, the write failed) is
// revoked at once, and the error ends in "(neuer Zugang widerrufen)" or
// "(neuer Zugang nicht widerrufen: {})". The token the store replaced is
// revoked afterwards with the registration it was stored with; its
// failure is no failure of the login.
struct LoginDone {
  std::string acct;
  // The replaced token's revocation; nothing when the file held no other.
  std::optional<Status> replaced;
};
asio::awaitable<Result<LoginDone>> finish_login(Instance& owner, LoginStart start,
                                                std::string code);

// "alte Anmeldung widerrufen" or "alte Anmeldung nicht widerrufen: {}"
// (known secrets hidden, not yet escaped); nothing without a replaced
// token.
std::optional<std::string> replaced_login_line(const LoginDone& done);

// What abmelden did: whether there was a token, and whether the instance
// took it back (the token is gone from the file either way).
struct LogoutOutcome {
  bool was_logged_in = false;
  Status revoked = Ok{};
};
asio::awaitable<Result<LogoutOutcome>> log_out_account(Instance& owner);

// The one table of settings: zeigen lists the members in this order,
// setzen takes those marked by_setzen (enabled is switched by an and aus),
// and the page has a field for each, named like the member, under its
// label with the member's name beneath and its hint.
enum class SettingKind { kSwitch, kInterval, kTypes };
struct SettingRow {
  std::string_view name;  // the member of account.json
  SettingKind kind;
  std::string_view label;  // the page's heading
  std::string_view hint;   // what it does, in the page's words
  bool fallback = false;   // a switch's value when the member is missing
  bool by_setzen = true;
};
inline constexpr SettingRow kSettings[] = {
    {"enabled", SettingKind::kSwitch, "Abruf", "Abruf eingeschaltet", true, false},
    {"interval", SettingKind::kInterval, "Abstand in Sekunden",
     "Sekunden zwischen zwei Abrufen, ab 120"},
    {"home", SettingKind::kSwitch, "Startseite", "Startseite abrufen", true},
    {"mentions", SettingKind::kSwitch, "Benachrichtigungen", "Benachrichtigungen abrufen", true},
    {"images", SettingKind::kSwitch, "Vorschaubilder", "Vorschaubilder laden", true},
    {"avatars", SettingKind::kSwitch, "Profilbilder", "Profilbilder laden", true},
    {"catch_up", SettingKind::kSwitch, "Nachholen", "alles seit dem letzten Abruf nachholen"},
    {"notification_types", SettingKind::kTypes, "Benachrichtigungsarten",
     "Benachrichtigungsarten, z. B. mention,reblog; - fuer alle"},
    {"content_warnings", SettingKind::kSwitch, "Inhaltswarnungen",
     "Inhaltswarnungen statt des Textes zeigen"},
    {"actor_titles", SettingKind::kSwitch, "Namen im Titel",
     "wer favorisiert oder geteilt hat, im Titel"},
    {"server_markers", SettingKind::kSwitch, "Lesemarken des Servers",
     "anderswo Gelesenes nicht zeigen"},
    // Shown as stored, although it acts only together with server_markers,
    // so that what was set is what is shown.
    {"withdraw_read", SettingKind::kSwitch, "Gelesenes entfernen",
     "anderswo Gelesenes wieder entfernen (mit server_markers)"},
};

// The member's value as zeigen shows it (before the terminal's escaping)
// and setzen takes it: "ja"/"nein", the seconds, the types joined by ","
// or "-" for none.
std::string setting_value(const Json& object, const SettingRow& row);

// setzen and an/aus without printing: "{name} = {shown}" once stored
// (e.g. "interval = 300", "enabled = ja"), or the error.
Result<std::string> change_setting(const std::string& name, const std::string& value);
Result<std::string> change_polling(bool on);

// The page's change: `value` for any member of the table, stored only when
// the member still shows `shown` (setting_value), checked under the lock;
// else "{name}: inzwischen geaendert, bitte neu laden" and nothing written.
Result<std::string> change_setting_from(const std::string& name, const std::string& shown,
                                        const std::string& value);

// The commands. The settings commands need no run-long owner.
asio::awaitable<int> log_in(Instance& owner, std::string instance);
asio::awaitable<int> log_out(Instance& owner);
int show_settings();
int set_setting(const std::string& name, const std::string& value);
int switch_polling(bool on);

}  // namespace vandrell
