#include "lib/dbus/error.h"

#include <string>

#include "base/bounded_text.h"

namespace vandrell {

Error DbusError::to_error() const {
  const std::string name =
      error_.name != nullptr ? error_.name : "org.freedesktop.DBus.Error.Failed";
  const std::string text = trim_trailing_space(error_.message != nullptr ? error_.message : "");
  return Error{text.empty() ? name : name + ": " + text};
}

Error error_of_reply(DBusMessage* reply) {
  // dbus_set_error_from_message copies the name and the first string
  // argument, which is exactly what a bus or service puts there.
  DbusError error;
  if (dbus_set_error_from_message(error.get(), reply) == 0) {
    return Error{"unerwartete Antwort ohne Fehlernamen"};
  }
  return error.to_error();
}

}  // namespace vandrell
