/*
 * Opens a libdbus connection of its own for one address and closes it along with its owner.
 */
#include "lib/dbus/connection.h"

#include "lib/dbus/error.h"

namespace vandrell {

Result<DbusConnection> DbusConnection::open_private(const std::string& address) {
  DbusError error;
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), error.get());
  if (connection == nullptr) return error.to_error();
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return DbusConnection{connection};
}

DbusConnection::~DbusConnection() {
  // Null after a move: there is nothing left to close or release.
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

}  // namespace vandrell
