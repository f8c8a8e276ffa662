// A DBusError filled by libdbus, freed on scope exit, and its conversion
// into our Error value ("name: message"). Loop thread only.
#pragma once

#include <dbus/dbus.h>

#include "base/error.h"

namespace vandrell {

class DbusError {
 public:
  DbusError() { dbus_error_init(&error_); }
  ~DbusError() { dbus_error_free(&error_); }
  DbusError(const DbusError&) = delete;
  DbusError& operator=(const DbusError&) = delete;

  DBusError* get() { return &error_; }
  bool is_set() const { return dbus_error_is_set(&error_) != 0; }
  // The error as "org.freedesktop.DBus.Error.X: text".
  Error to_error() const;

 private:
  DBusError error_;
};

// The error of an ERROR message: its error name and its first string
// argument, as "name: text".
Error error_of_reply(DBusMessage* reply);

}  // namespace vandrell
