#include "feed/bus_address.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include <dbus/dbus.h>

#include "base/file.h"
#include "base/utf8.h"
#include "lib/dbus/error.h"

namespace vandrell {
namespace {

constexpr std::string_view kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr std::string_view kLineKey = "DBUS_SESSION_BUS_ADDRESS=";
// Far more than any address file holds; guards against a link to an
// endless device.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// The file's bytes, when it is a regular file of ours (or root's) of
// reasonable size. The file lies in /tmp, where anybody may put a FIFO,
// a link to a device or a file of their own.
std::optional<std::string> read_address_file(const std::filesystem::path& path) {
  const FileDescriptor fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if (status.st_uid != ::geteuid() && status.st_uid != 0) return {};
  Result<std::string> text = read_all(fd.get(), kMaxFileSize);
  if (!text) return {};
  return std::move(*text);
}

// The address of one line of the file, or "" when it holds none.
std::string address_of_line(std::string_view line) {
  const std::size_t key = line.find(kLineKey);
  if (key == std::string_view::npos) return {};
  std::string value = trim_white_space(line.substr(key + kLineKey.size()));
  while (!value.empty() && value.back() == ';') value.pop_back();
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<std::string> session_bus_address(const std::filesystem::path& address_file) {
  if (const char* set = std::getenv(std::string{kAddressVariable}.c_str())) {
    const std::string_view value{set};
    if (!value.empty() && is_valid_utf8(value)) return std::string{value};
  }
  const std::optional<std::string> text = read_address_file(address_file);
  if (!text || !is_valid_utf8(*text)) return {};
  std::string_view rest{*text};
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string address = address_of_line(line);
    if (!address.empty()) return address;
  }
  return {};
}

Status check_bus_address(const std::string& address) {
  DbusError error;
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address.c_str(), &entries, &count, error.get())) {
    return error.to_error();
  }
  const std::string method = count > 0 ? dbus_address_entry_get_method(entries[0]) : "";
  const bool has_path = count > 0 && dbus_address_entry_get_value(entries[0], "path") != nullptr;
  const bool has_abstract =
      count > 0 && dbus_address_entry_get_value(entries[0], "abstract") != nullptr;
  dbus_address_entries_free(entries);
  if (count != 1) return Error{"nur eine einzige Busadresse ist erlaubt: " + address};
  if (method == "tcp" || (method == "unix" && has_path != has_abstract)) return Ok{};
  return Error{"Bus-Transport nicht erlaubt (nur unix:path=, unix:abstract= und tcp:): " + address};
}

}  // namespace vandrell
