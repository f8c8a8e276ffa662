// Owner of one private DBusConnection. Move-only. On destruction the
// connection is closed and then released, as libdbus requires of private
// connections; exit-on-disconnect is off, so a lost bus never ends the
// process. Loop thread only.
#pragma once

#include <string>
#include <utility>

#include <dbus/dbus.h>

#include "base/error.h"

namespace vandrell {

class DbusConnection {
 public:
  // Connects the socket of `address` (blocking, but local) and starts the
  // authentication, which completes on the loop. Fails with libdbus's error.
  static Result<DbusConnection> open_private(const std::string& address);

  DbusConnection(DbusConnection&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  DbusConnection& operator=(DbusConnection&& other) noexcept {
    std::swap(connection_, other.connection_);
    return *this;
  }
  DbusConnection(const DbusConnection&) = delete;
  DbusConnection& operator=(const DbusConnection&) = delete;
  ~DbusConnection();

  DBusConnection* get() const { return connection_; }

 private:
  explicit DbusConnection(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
};

}  // namespace vandrell
