// Which bus addresses we are willing to connect to. The session address
// may come from a file that any local user can create, and libdbus would
// also accept transports that run programs (unixexec:), start a bus
// (autolaunch:) or try a list of alternatives. Pure functions, no loop:
// this file builds without the coroutine runtime.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace vandrell {

inline const std::filesystem::path kSessionBusAddressFile = "/tmp/session_bus_address.user";

// DBUS_SESSION_BUS_ADDRESS when set and not empty, else the first usable
// DBUS_SESSION_BUS_ADDRESS= line of `address_file`.
std::optional<std::string> session_bus_address(
    const std::filesystem::path& address_file = kSessionBusAddressFile);

// Ok for exactly one address entry of the transport unix (with path= or
// abstract=) or tcp. A malformed address fails with libdbus's parse error.
Status check_bus_address(const std::string& address);

}  // namespace vandrell
