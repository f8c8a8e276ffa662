// Which bus addresses we are willing to connect to. The session address
// may come from a file that any local user can create, and libdbus would
// also accept transports that run programs (unixexec:), start a bus
// (autolaunch:) or try a list of alternatives. Pure function.
#pragma once

#include <string>

#include "base/error.h"

namespace vandrell {

// Ok for exactly one address entry of the transport unix (with path= or
// abstract=) or tcp. A malformed address fails with libdbus's parse error.
Status check_bus_address(const std::string& address);

}  // namespace vandrell
