#include "daemon/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/read_file.h"

namespace vandrell {
namespace {

Error os_error(const std::string& what, int error_number) {
  return Error{what + ": " + std::strerror(error_number)};
}

Status write_new_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot create " + path.string(), errno);
  // O_CREAT keeps the mode of a file that was already there.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return os_error("cannot set the mode of " + path.string(), e);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return os_error("cannot write " + path.string(), e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return os_error("cannot write " + path.string(), errno);
  return Ok{};
}

constexpr std::uintmax_t kAccountFileLimit = 1024 * 1024;

Status write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error{std::strerror(n < 0 ? errno : ENOSPC)};
    done += static_cast<std::size_t>(n);
  }
  return Ok{};
}

// Creates `path` exclusively (not through a link, not over anything left
// there), with mode 0600 from the first byte, and fills and syncs it.
Status create_synced_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot create " + path.string(), errno);
  Status written = ::fchmod(fd, 0600) == 0 ? write_all(fd, text) : Error{std::strerror(errno)};
  if (written && ::fsync(fd) != 0) written = Error{std::strerror(errno)};
  if (::close(fd) != 0 && written) written = Error{std::strerror(errno)};
  if (!written) return Error{"cannot write " + path.string(), written.error()};
  return Ok{};
}

// A directory that cannot be synced (some file systems refuse) does not
// undo the rename that is already done.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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
  const auto text = read_whole_file(account_path());
  return text ? parse_account(*text) : AccountFile{};
}

std::string render_account(const AccountFile& account) {
  return pretty_json(account.object()) + "\n";
}

Result<Json> load_account_for_change() {
  const std::filesystem::path path = account_path();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return Json::object();
  if (std::filesystem::is_regular_file(status) &&
      std::filesystem::file_size(path, ec) > kAccountFileLimit) {
    return Error{path.string() + " ist groesser als 1 MiB"};
  }
  const Result<std::string> text = read_whole_file(path);
  if (!text) return Error{path.string() + " nicht lesbar", text.error()};
  Result<Json> value = parse_json(*text);
  if (!value) return Error{path.string() + " ist kein JSON-Objekt", value.error()};
  if (!value->is_object()) return Error{path.string() + " ist kein JSON-Objekt"};
  return value;
}

Status write_account(const Json& object, std::string_view temporary_name) {
  const std::filesystem::path dir = config_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create " + dir.string() + ": " + ec.message()};
  const std::filesystem::path temporary = dir / temporary_name;
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return os_error("cannot remove " + temporary.string(), errno);
  }
  const Status written = create_synced_file(temporary, render_account(AccountFile{object}));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), account_path().c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return os_error("cannot replace " + account_path().string(), e);
  }
  sync_directory(dir);
  return Ok{};
}

Status change_account(std::string_view temporary_name, const std::function<void(Json&)>& change) {
  Result<Json> object = load_account_for_change();
  if (!object) return object.error();
  change(*object);
  return write_account(*object, temporary_name);
}

Status save_markers(const std::string& last_home, const std::string& last_notification) {
  const std::filesystem::path dir = config_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create " + dir.string() + ": " + ec.message()};

  Json object = load_account().object();
  object["last_home"] = last_home;
  object["last_notification"] = last_notification;

  const std::filesystem::path temporary = dir / "account.json.new";
  if (auto written = write_new_file(temporary, render_account(AccountFile{object})); !written) {
    return written.error();
  }
  std::filesystem::rename(temporary, account_path(), ec);
  if (ec) return Error{"cannot replace " + account_path().string() + ": " + ec.message()};
  return Ok{};
}

}  // namespace vandrell
