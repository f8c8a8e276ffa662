#include "daemon/account.h"

#include <cstddef>
#include <cstdlib>

#include "base/file.h"

namespace vandrell {
namespace {

// A settings file is a few hundred bytes; this bounds what a mistaken one
// (a link to a huge file or a device) can cost at every read.
constexpr std::size_t kMaxAccountFile = 1024 * 1024;

constexpr const char* kNotAnObject =
    "account.json ist kein lesbares JSON-Objekt, bleibt unveraendert";

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(home) / ".config", ec)) return home;
  }
  return "/home/user";
}

std::filesystem::path config_dir() {
  return home_dir() / ".config" / "vandrell";
}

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
  const auto text = read_whole_file(account_path(), kMaxAccountFile);
  return text ? parse_account(*text) : AccountFile{};
}

std::string render_account(const AccountFile& account) {
  return pretty_json(account.object()) + "\n";
}

Status save_markers(const std::string& last_home, const std::string& last_notification) {
  const std::filesystem::path dir = config_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create " + dir.string() + ": " + ec.message()};

  // Only a missing file or one that reads as an object is replaced: a file
  // caught half-written, or anything else standing there, would otherwise
  // be overwritten with the markers alone, and the token would be gone.
  Json object = Json::object();
  const auto text = read_file_if_present(account_path(), kMaxAccountFile);
  if (!text) return Error{kNotAnObject};
  if (*text) {
    auto value = parse_json(**text);
    if (!value || !value->is_object()) return Error{kNotAnObject};
    object = std::move(*value);
  }
  object["last_home"] = last_home;
  object["last_notification"] = last_notification;
  return replace_file(account_path(), dir / "account.json.new",
                      render_account(AccountFile{std::move(object)}), 0600);
}

}  // namespace vandrell
