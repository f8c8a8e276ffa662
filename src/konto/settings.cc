// zeigen, setzen, an and aus: the settings of account.json without an
// editor. Values are shown as the daemon reads them (defaults applied).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.h"
#include "account/opt_in.h"
#include "app/exit_status.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "konto/konto.h"

namespace vandrell {
namespace {

struct Setting {
  std::string name;
  std::optional<Json> value;  // none: the member is removed
  std::string shown;          // as printed: "ja", "nein", the seconds, the types
};

struct Switch {
  std::string_view name;
  bool fallback;  // the daemon's value when the member is missing
};

// The ja/nein members in the order zeigen lists them. Each is shown as
// stored, read leniently like the daemon does; withdraw_read is shown even
// though it acts only together with server_markers, so that what setzen
// stored is what zeigen shows.
constexpr Switch kSwitches[] = {
    {"home", true},          {"mentions", true},        {"images", true},
    {"avatars", true},       {"catch_up", false},       {"content_warnings", false},
    {"actor_titles", false}, {"server_markers", false}, {"withdraw_read", false},
};

// The value of setzen that removes the list, and zeigen's form of no list.
constexpr std::string_view kNoList = "-";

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

bool is_switch(const std::string& name) {
  for (const Switch& known : kSwitches) {
    if (name == known.name) return true;
  }
  return false;
}

// Notification type names are lower-case words like "mention" or
// "admin.sign_up"; anything else is a typing error that the instance would
// silently ignore, leaving the feed without those notifications.
bool is_type_name(std::string_view type) {
  if (type.empty()) return false;
  for (const char c : type) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!word) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ',';
    text += part;
  }
  return text;
}

Result<Setting> types_setting(const std::string& value) {
  const std::string name{"notification_types"};
  if (value == kNoList) return Setting{name, std::nullopt, value};
  std::vector<std::string> types;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string type = value.substr(start, comma - start);
    if (!is_type_name(type)) return Error{name + ": Typnamen durch Komma getrennt oder -"};
    types.push_back(type);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return Setting{name, Json(types), joined(types)};
}

Result<Setting> parse_setting(const std::string& name, const std::string& value) {
  if (name == "interval") return interval_setting(value);
  if (name == "notification_types") return types_setting(value);
  if (is_switch(name)) return switch_setting(name, value);
  return Error{"unbekannte Einstellung: " + name +
               " (bekannt: interval, home, mentions, images, avatars, catch_up, "
               "notification_types, content_warnings, actor_titles, server_markers, "
               "withdraw_read)"};
}

// "{name} = {shown}" once the setting is stored.
Result<std::string> store_setting(const Setting& setting) {
  const Status saved = change_account(kKontoTemporary, [&](Json& object) {
    if (setting.value) {
      object[setting.name] = *setting.value;
    } else {
      object.erase(setting.name);
    }
  });
  if (!saved) return saved.error();
  return setting.name + " = " + setting.shown;
}

int report_setting(std::string_view command, const Result<std::string>& stored) {
  if (!stored) return report_command_failure(command, stored.error());
  report_line(*stored);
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
  for (const Switch& known : kSwitches) {
    report_line(std::string{known.name} + ": " +
                yes_no(bool_member(account.object(), known.name, known.fallback)));
  }
  const std::vector<std::string> types = notification_types(account.object());
  report_line("notification_types: " +
              (types.empty() ? std::string{kNoList} : escaped_text(joined(types))));
  report_line("last_home: " + shown_text(account.last_home()));
  report_line("last_notification: " + shown_text(account.last_notification()));
  return kExitSuccess;
}

Result<std::string> change_setting(const std::string& name, const std::string& value) {
  const Result<Setting> setting = parse_setting(name, value);
  if (!setting) return setting.error();
  return store_setting(*setting);
}

Result<std::string> change_polling(bool on) {
  return store_setting(Setting{"enabled", on, yes_no(on)});
}

int set_setting(const std::string& name, const std::string& value) {
  return report_setting("setzen", change_setting(name, value));
}

int switch_polling(bool on) {
  return report_setting(on ? "an" : "aus", change_polling(on));
}

}  // namespace vandrell
