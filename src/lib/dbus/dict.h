// The a{sv} dictionary, D-Bus's keyword arguments: written into a message
// entry by entry, and read back entry by entry. The event feed sends its
// item as one; the feed's stand-in and the fuzz target read it. Pure (no
// connection, no loop): any thread may build or read a message it owns.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <dbus/dbus.h>

namespace vandrell {

// Appends one a{sv} argument to a message. Every text given must be valid
// UTF-8 without NUL (libdbus aborts on the one and cuts at the other).
// libdbus fails only for lack of memory: after the first failure nothing
// more is appended, the open containers are abandoned as libdbus requires,
// and finish() says so. finish() must be called once, after the entries.
class DictWriter {
 public:
  explicit DictWriter(DBusMessage* message);
  DictWriter(const DictWriter&) = delete;
  DictWriter& operator=(const DictWriter&) = delete;

  // `key` with a variant of type s, b or as.
  void text(const char* key, const std::string& value);
  void boolean(const char* key, bool value);
  void texts(const char* key, std::span<const std::string> values);

  // Closes the dictionary; false when any entry could not be appended.
  bool finish();

 private:
  template <class AppendValue>
  void entry(const char* key, const char* signature, AppendValue append_value);

  DBusMessageIter args_;
  DBusMessageIter dict_;
  bool ok_;
};

// Calls `visit` with each key of `message`'s first argument and an
// iterator at the value inside its variant, in the message's order. False,
// without a call, when the message does not begin with an a{sv}.
bool read_dict(DBusMessage* message,
               const std::function<void(std::string_view key, DBusMessageIter* value)>& visit);

}  // namespace vandrell
