// zeigen, setzen, an and aus: the settings of account.json without an
// editor, driven by the one table of settings that the page uses too.
// Values are shown as the daemon reads them (defaults applied).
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
#include "konto/commands.h"

namespace vandrell {
namespace {

// One checked change on its way to the account: apply_setting writes the value under the name, and
// the success line prints shown.
struct Setting {
  std::string name;
  std::optional<Json> value;  // none: the member is removed
  std::string shown;          // as printed: "ja", "nein", the seconds, the types
};

// The value of setzen that removes the list, and zeigen's form of no list.
constexpr std::string_view kNoList = "-";

// These are the same two words that switch_setting accepts, so a printed switch can be typed back
// in unchanged.
std::string yes_no(bool value) {
  return value ? "ja" : "nein";
}

// A text member, escaped, or "fehlt" when it is empty.
std::string shown_text(const std::string& value) {
  return value.empty() ? "fehlt" : escaped_text(value);
}

// Returns a pointer into kSettings, or null for an unknown name. Rows that setzen may not change
// are found too; change_setting turns those away itself.
const SettingRow* find_setting(std::string_view name) {
  for (const SettingRow& row : kSettings) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The whole text must be one number. For "120s", from_chars reads 120 but stops at the s, so stop
// != end rejects it; a number too large for 64 bits sets error, and a negative one falls below the
// minimum. The message spells the limit as text, so it has to be changed together with
// kMinimumInterval.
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
  // The match is exact, so "Ja" is refused; past this line value is known to be printable as it
  // stands.
  if (value != "ja" && value != "nein") return Error{name + ": ja oder nein"};
  return Setting{name, value == "ja", value};
}

// Notification type names are lower-case words like "mention" or
// "admin.sign_up"; anything else is a typing error that the instance would
// silently ignore, leaving the feed without those notifications.
bool is_type_name(std::string_view type) {
  // Rejecting the empty word is what makes types_setting refuse an empty value, "a,,b" and a
  // trailing comma.
  if (type.empty()) return false;
  for (const char c : type) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!word) return false;
  }
  return true;
}

// No space follows the comma, because types_setting would refuse a name that begins with one.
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
  // "-" cannot collide with a real type, since is_type_name does not allow that character.
  if (value == kNoList) return Setting{name, std::nullopt, value};
  std::vector<std::string> types;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    // For the last name comma is npos, and npos - start is still at least the remaining length, so
    // substr takes the rest. With "mention,poll" the first pass cuts 7 characters from 0, the
    // second everything from 8. After a trailing comma start equals the size, which substr allows
    // and answers with an empty string.
    const std::string type = value.substr(start, comma - start);
    if (!is_type_name(type)) return Error{name + ": Typnamen durch Komma getrennt oder -"};
    types.push_back(type);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return Setting{name, Json(types), joined(types)};
}

std::string known_settings() {
  std::string names;
  for (const SettingRow& row : kSettings) {
    // Only names that change_setting accepts are offered in the error text.
    if (!row.by_setzen) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

Error unknown_setting(const std::string& name) {
  return Error{"unbekannte Einstellung: " + name + " (bekannt: " + known_settings() + ")"};
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Without its own case a new kind would be parsed as ja or nein.
Result<Setting> parse_setting(const SettingRow& row, const std::string& value) {
  switch (row.kind) {
    case SettingKind::kInterval:
      return interval_setting(value);
    case SettingKind::kTypes:
      return types_setting(value);
    case SettingKind::kSwitch:
      break;
  }
  return switch_setting(std::string{row.name}, value);
}

void apply_setting(Json& object, const Setting& setting) {
  if (setting.value) {
    object[setting.name] = *setting.value;
  } else {
    // A setting without a value takes the member out altogether instead of storing a null or an
    // empty list.
    object.erase(setting.name);
  }
}

// "{name} = {shown}" once the setting is stored.
Result<std::string> store_setting(const Setting& setting) {
  const Status saved =
      change_account(kKontoTemporary, [&](Json& object) { apply_setting(object, setting); });
  if (!saved) return saved.error();
  return setting.name + " = " + setting.shown;
}

int report_setting(std::string_view command, const Result<std::string>& stored) {
  if (!stored) return report_command_failure(command, stored.error());
  report_line(*stored);
  return kExitSuccess;
}

}  // namespace

// This text is printed by zeigen and also compared by change_setting_from with what the caller
// last saw. Changing the format of a kind therefore changes what counts as unchanged.
std::string setting_value(const Json& object, const SettingRow& row) {
  switch (row.kind) {
    case SettingKind::kInterval:
      return std::to_string(AccountFile{object}.interval());
    case SettingKind::kTypes: {
      const std::vector<std::string> types = notification_types(object);
      return types.empty() ? std::string{kNoList} : joined(types);
    }
    case SettingKind::kSwitch:
      break;
  }
  return yes_no(bool_member(object, row.name, row.fallback));
}

int show_settings() {
  Result<Json> object = load_account_for_change();
  if (!object) return report_command_failure("zeigen", object.error());
  // The object is moved from here, so the rows below read it through account.
  const AccountFile account{std::move(*object)};
  report_line("instance: " + shown_text(account.instance()));
  // Only the presence of the token is printed, so its value does not end up in a terminal or a
  // log.
  report_line(std::string{"token: "} + (account.token().empty() ? "fehlt" : "gesetzt"));
  for (const SettingRow& row : kSettings) {
    report_line(std::string{row.name} + ": " + escaped_text(setting_value(account.object(), row)));
  }
  report_line("last_home: " + shown_text(account.last_home()));
  report_line("last_notification: " + shown_text(account.last_notification()));
  return kExitSuccess;
}

Result<std::string> change_setting(const std::string& name, const std::string& value) {
  const SettingRow* row = find_setting(name);
  // A row closed to setzen gets the same answer as a name that does not exist.
  if (row == nullptr || !row->by_setzen) return unknown_setting(name);
  const Result<Setting> setting = parse_setting(*row, value);
  if (!setting) return setting.error();
  return store_setting(*setting);
}

// Stores value only if the setting still reads as shown. If the caller saw "300" and the account
// now says "600", nothing is applied and the caller is asked to reload. Unlike change_setting this
// does not look at by_setzen, so it also takes rows that setzen refuses.
Result<std::string> change_setting_from(const std::string& name, const std::string& shown,
                                        const std::string& value) {
  const SettingRow* row = find_setting(name);
  if (row == nullptr) return unknown_setting(name);
  const Result<Setting> setting = parse_setting(*row, value);
  if (!setting) return setting.error();
  // The comparison and the write under one lock: a change in between
  // would otherwise be undone unseen.
  bool changed_meanwhile = false;
  const Status saved = change_account_if(kKontoTemporary, [&](Json& object) {
    changed_meanwhile = setting_value(object, *row) != shown;
    // Returning before apply_setting leaves the object as it was loaded.
    if (changed_meanwhile) return false;
    apply_setting(object, *setting);
    return true;
  });
  // A failed save is reported first; after that the flag alone tells a refused edit from a stored
  // one.
  if (!saved) return saved.error();
  if (changed_meanwhile) return Error{name + ": inzwischen geaendert, bitte neu laden"};
  return setting->name + " = " + setting->shown;
}

// A bool needs no parsing, so this skips the table and builds the setting directly.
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
