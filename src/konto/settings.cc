// zeigen, setzen, an and aus: the settings of account.json without an
// editor. Values are shown as the daemon reads them (defaults applied).
#include <charconv>
#include <cstdint>
#include <optional>

#include "daemon/account.h"
#include "daemon/exit_status.h"
#include "daemon/report.h"
#include "konto/konto.h"

namespace vandrell {
namespace {

struct Setting {
  std::string name;
  Json value;
  std::string shown;  // as printed: "ja", "nein", the seconds
};

std::string yes_no(bool value) {
  return value ? "ja" : "nein";
}

// A text member, escaped, or "fehlt" when it is empty.
std::string shown_text(const std::string& value) {
  return value.empty() ? "fehlt" : escaped_text(value);
}

Result<Setting> interval_setting(const std::string& value) {
  std::int64_t seconds = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds);
  if (value.empty() || error != std::errc{} || stop != end || seconds < kMinimumInterval) {
    return Error{"interval: ganze Sekunden ab 120"};
  }
  return Setting{"interval", seconds, std::to_string(seconds)};
}

Result<Setting> switch_setting(const std::string& name, const std::string& value) {
  if (value != "ja" && value != "nein") return Error{name + ": ja oder nein"};
  return Setting{name, value == "ja", value};
}

Result<Setting> parse_setting(const std::string& name, const std::string& value) {
  if (name == "interval") return interval_setting(value);
  if (name == "home" || name == "mentions" || name == "images" || name == "avatars") {
    return switch_setting(name, value);
  }
  return Error{"unbekannte Einstellung: " + name +
               " (bekannt: interval, home, mentions, images, avatars)"};
}

int store_setting(std::string_view command, const Setting& setting) {
  const Status saved =
      change_account(kKontoTemporary, [&](Json& object) { object[setting.name] = setting.value; });
  if (!saved) return report_command_failure(command, saved.error());
  report_line(setting.name + " = " + setting.shown);
  return kExitSuccess;
}

}  // namespace

int show_settings() {
  Result<Json> object = load_account_for_change();
  if (!object) return report_command_failure("zeigen", object.error());
  const AccountFile account{std::move(*object)};
  report_line("instance: " + shown_text(account.instance()));
  report_line(std::string{"token: "} + (account.token().empty() ? "fehlt" : "gesetzt"));
  report_line("enabled: " + yes_no(account.enabled()));
  report_line("interval: " + std::to_string(account.interval()));
  report_line("home: " + yes_no(account.home()));
  report_line("mentions: " + yes_no(account.mentions()));
  report_line("images: " + yes_no(account.images()));
  report_line("avatars: " + yes_no(account.avatars()));
  report_line("last_home: " + shown_text(account.last_home()));
  report_line("last_notification: " + shown_text(account.last_notification()));
  return kExitSuccess;
}

int set_setting(const std::string& name, const std::string& value) {
  const Result<Setting> setting = parse_setting(name, value);
  if (!setting) return report_command_failure("setzen", setting.error());
  return store_setting("setzen", *setting);
}

int switch_polling(bool on) {
  return store_setting(on ? "an" : "aus", Setting{"enabled", on, yes_no(on)});
}

}  // namespace vandrell
