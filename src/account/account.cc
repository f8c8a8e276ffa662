#include "daemon/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"

namespace vandrell {
namespace {

// A settings file is a few hundred bytes; this bounds what a mistaken one
// (a link to a huge file or a device) can cost at every read.
constexpr std::size_t kAccountFileLimit = 1024 * 1024;

constexpr const char* kNotAnObject =
    "account.json ist kein lesbares JSON-Objekt, bleibt unveraendert";

// Creates `path` exclusively (not through a link, not over anything left
// there), with mode 0600 from the first byte, and fills and syncs it.
Status create_synced_file(const std::filesystem::path& path, const std::string& text) {
  Result<FileDescriptor> created = create_fresh_file(path, 0600);
  if (!created) return Error{"cannot create " + path.string() + ": " + created.error().message()};
  FileDescriptor& fd = *created;
  // The process's umask may have taken bits from 0600.
  if (::fchmod(fd.get(), 0600) != 0) {
    return os_error("cannot set the mode of " + path.string(), errno);
  }
  if (const Status written = write_all(fd.get(), text); !written) {
    return Error{"cannot write " + path.string(), written.error()};
  }
  if (::fsync(fd.get()) != 0) return os_error("cannot write " + path.string(), errno);
  if (const int error_number = fd.close(); error_number != 0) {
    return os_error("cannot write " + path.string(), error_number);
  }
  return Ok{};
}

// A directory that cannot be synced (some file systems refuse) does not
// undo the rename that is already done.
void sync_directory(const std::filesystem::path& dir) {
  const FileDescriptor fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.valid()) ::fsync(fd.get());
}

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
  const std::filesystem::path dir = config_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create " + dir.string() + ": " + ec.message()};
  const std::filesystem::path temporary = dir / temporary_name;
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return os_error("cannot remove " + temporary.string(), errno);
  }
  const Status written = create_synced_file(temporary, text);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  const std::filesystem::path target = dir / name;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return os_error("cannot replace " + target.string(), e);
  }
  sync_directory(dir);
  return Ok{};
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
