#include "account/account.h"

#include <cstdlib>

#include "base/file.h"

namespace vandrell {
namespace {

// A settings file is a few hundred bytes; this bounds what a mistaken one
// (a link to a huge file or a device) can cost at every read.
constexpr std::size_t kAccountFileLimit = 1024 * 1024;

constexpr const char* kNotAnObject =
    "account.json ist kein lesbares JSON-Objekt, bleibt unveraendert";

}  // namespace

std::filesystem::path account_path() {
  return config_dir() / "account.json";
}

std::int64_t AccountFile::interval() const {
  const Json* member = find_member(object_, "interval");
  const std::int64_t seconds =
      member != nullptr && member->is_number() ? saturated_int64(*member) : kDefaultInterval;
  return std::max(seconds, kMinimumInterval);
}

AccountFile parse_account(std::string_view text) {
  auto value = parse_json(text);
  if (!value || !value->is_object()) return AccountFile{};
  return AccountFile{std::move(value).value()};
}

AccountFile load_account() {
  const auto text = read_whole_file(account_path(), kAccountFileLimit);
  return text ? parse_account(*text) : AccountFile{};
}

std::string render_account(const AccountFile& account) {
  return pretty_json(account.object()) + "\n";
}

Result<Json> load_account_for_change() {
  const std::filesystem::path path = account_path();
  const Result<std::optional<std::string>> text = read_file_if_present(path, kAccountFileLimit);
  if (!text) return Error{path.string() + " nicht lesbar", text.error()};
  if (!*text) return Json::object();
  Result<Json> value = parse_json(**text);
  if (!value) return Error{path.string() + " ist kein JSON-Objekt", value.error()};
  if (!value->is_object()) return Error{path.string() + " ist kein JSON-Objekt"};
  return value;
}

Status replace_config_file(const std::string& name, std::string_view temporary_name,
                           const std::string& text) {
  return replace_file_durably(config_dir(), name, temporary_name, text, 0600);
}

Status write_account(const Json& object, std::string_view temporary_name) {
  return replace_config_file("account.json", temporary_name, render_account(AccountFile{object}));
}

Status change_account(std::string_view temporary_name, const std::function<void(Json&)>& change) {
  Result<Json> object = load_account_for_change();
  if (!object) return object.error();
  change(*object);
  return write_account(*object, temporary_name);
}

Status save_markers(const std::string& last_home, const std::string& last_notification) {
  // Only a missing file or one that reads as an object is replaced: a file
  // caught half-written, or anything else standing there, would otherwise
  // be overwritten with the markers alone, and the token would be gone.
  Result<Json> object = load_account_for_change();
  if (!object) return Error{kNotAnObject};
  (*object)["last_home"] = last_home;
  (*object)["last_notification"] = last_notification;
  return write_account(*object, "account.json.new");
}

}  // namespace vandrell
