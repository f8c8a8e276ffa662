// The session-bus address: the file in /tmp that any local user can write,
// then libdbus's parse of the address found in it. The input is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dbus/dbus.h>

#include "check.h"
#include "feed/bus_address.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

// One file in memory, rewritten for each input.
int address_file() {
  static const int fd = memfd_create("session_bus_address", MFD_CLOEXEC);
  return fd;
}

bool write_file(std::string_view text) {
  const int fd = address_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return false;
  return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// What the check lets through is a single unix or tcp address.
void check_accepted(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  check(dbus_parse_address(address.c_str(), &entries, &count, nullptr) != 0,
        "an accepted address parses");
  check(count == 1, "an accepted address is one entry");
  const std::string method = dbus_address_entry_get_method(entries[0]);
  check(method == "unix" || method == "tcp", "only unix and tcp are accepted");
  dbus_address_entries_free(entries);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The file is read only when the variable is unset.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (!write_file(text)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(address_file());
  if (const std::optional<std::string> address = session_bus_address(path)) {
    check(!address->empty(), "an address is never empty");
    check(address->find('\n') == std::string::npos, "an address is one line");
    check(fuzz::is_valid_utf8(*address), "an address is valid UTF-8");
    check(text.find(*address) != std::string_view::npos, "the address comes from the file");
    if (check_bus_address(*address)) check_accepted(*address);
  }
  // The address text as it stands, as from the environment.
  const std::string direct{text.substr(0, text.find('\0'))};
  if (check_bus_address(direct)) check_accepted(direct);
  return 0;
}
