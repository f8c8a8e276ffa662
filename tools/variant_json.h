// Any D-Bus value read from a message as a JSON value, so that the
// stand-in can print and log what it received. Pure; loop thread.
#pragma once

#include <dbus/dbus.h>

#include "base/json.h"

namespace vandrell {

// The value at `iter`: strings, object paths and signatures as strings,
// booleans and numbers as such, arrays and structs as arrays, dictionaries
// as objects; nesting deeper than 64 levels is cut off.
Json value_of(DBusMessageIter* iter, int depth = 0);

}  // namespace vandrell
