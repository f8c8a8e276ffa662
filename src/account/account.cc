#include "account/account.h"

#include <cstdlib>

#include "base/file.h"
#include "base/secrets.h"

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

std::vector<std::string> account_secrets(const AccountFile& account) {
  std::vector<std::string> secrets{account.token()};
  if (const Json* app = find_member(account.object(), "app")) {
    secrets.push_back(string_member(*app, "client_secret"));
  }
  return secrets;
}

void remember_account_secrets(const AccountFile& account) {
  for (const std::string& secret : account_secrets(account)) remember_secret(secret);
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

namespace {

// Where `name` in config_dir is written: the file itself, or the target of
// a link there.
Result<std::filesystem::path> written_path(const std::string& name) {
  return follow_links(config_dir() / name);
}

}  // namespace

Status replace_config_file(const std::string& name, std::string_view temporary_name,
                           const std::string& text) {
  const Result<std::filesystem::path> path = written_path(name);
  if (!path) return path.error();
  return replace_file_durably(path->parent_path(), path->filename().string(), temporary_name, text,
                              0600);
}

Status write_account(const Json& object, std::string_view temporary_name) {
  return replace_config_file("account.json", temporary_name, render_account(AccountFile{object}));
}

Status probe_account_writable(std::string_view temporary_name) {
  const Result<std::filesystem::path> path = written_path("account.json");
  if (!path) return path.error();
  return probe_writable(path->parent_path(), temporary_name);
}

Status change_account_if(std::string_view temporary_name,
                         const std::function<bool(Json&)>& change) {
  const Result<AccountLock> lock = lock_account();
  if (!lock) return lock.error();
  Result<Json> object = load_account_for_change();
  if (!object) return object.error();
  if (!change(*object)) return Ok{};
  return write_account(*object, temporary_name);
}

Status change_account(std::string_view temporary_name, const std::function<void(Json&)>& change) {
  return change_account_if(temporary_name, [&change](Json& object) {
    change(object);
    return true;
  });
}

Result<MarkerSave> save_markers(const AccountLock& /*lock*/, const std::string& instance,
                                const std::string& last_home, const std::string& last_notification,
                                const std::function<void()>& before_rename) {
  // Only a missing file or one that reads as an object is replaced: a file
  // caught half-written, or anything else standing there, would otherwise
  // be overwritten with the markers alone, and the token would be gone.
  Result<Json> object = load_account_for_change();
  if (!object) return Error{kNotAnObject};
  // Ids of one instance mean nothing on another; and without a token the
  // user has logged out, which a save must not seem to undo.
  if (string_member(*object, "instance") != instance || string_member(*object, "token").empty()) {
    return MarkerSave::kOtherLogin;
  }
  (*object)["last_home"] = last_home;
  (*object)["last_notification"] = last_notification;
  if (before_rename) before_rename();
  const Status written = write_account(*object, "account.json.new");
  if (!written) return written.error();
  return MarkerSave::kSaved;
}

}  // namespace vandrell
