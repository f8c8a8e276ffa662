// Inside the event-feed bridge (for feed/, the feed stand-in and tests):
// the connection behind a BusConnection, and the calls to the bus itself
// (org.freedesktop.DBus). Loop thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "feed/feed.h"
#include "lib/dbus/async_connection.h"
#include "lib/dbus/message.h"

namespace vandrell {

// The libdbus connection that `bus` shares.
DbusAsyncConnection& connection_of(const BusConnection& bus);

// A call to the bus itself, without arguments yet.
Result<DbusMessage> bus_method_call(const std::string& member);

// Each call waits without a time limit, or until `deadline` when given.
using CallDeadline = std::optional<DbusAsyncConnection::Deadline>;

// Hello(); yields the connection's unique name.
asio::awaitable<Result<std::string>> say_hello(DbusAsyncConnection& connection,
                                               CallDeadline deadline = {});

// RequestName(name, flags); yields the bus's answer,
// DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER to DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER.
asio::awaitable<Result<std::uint32_t>> request_name(BusConnection& bus, const std::string& name,
                                                    std::uint32_t flags,
                                                    CallDeadline deadline = {});

// AddMatch(rule); fails with the bus's error reply.
asio::awaitable<Status> add_match(BusConnection& bus, const std::string& rule,
                                  CallDeadline deadline = {});

}  // namespace vandrell
