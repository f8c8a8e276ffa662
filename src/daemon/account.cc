#include "daemon/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"

namespace vandrell {
namespace {

Status write_new_file(const std::filesystem::path& path, const std::string& text) {
  FileDescriptor fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (!fd.valid()) return os_error("cannot create " + path.string(), errno);
  // O_CREAT keeps the mode of a file that was already there.
  if (::fchmod(fd.get(), 0600) != 0) {
    return os_error("cannot set the mode of " + path.string(), errno);
  }
  if (const Status written = write_all(fd.get(), text); !written) {
    return Error{"cannot write " + path.string() + ": " + written.error().message()};
  }
  if (const int error_number = fd.close(); error_number != 0) {
    return os_error("cannot write " + path.string(), error_number);
  }
  return Ok{};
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
  const auto text = read_whole_file(account_path());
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
