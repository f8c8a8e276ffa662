/*
 * Builds a keyword dictionary inside a message, and walks through one. The constructor opens the
 * array, each typed method hands entry() a small function that appends its value, and finish()
 * closes the array. They share ok_, which can only go from true to false, so callers append
 * without checking and ask once at the end.
 */
#include "lib/dbus/dict.h"

namespace vandrell {

DictWriter::DictWriter(DBusMessage* message) {
  dbus_message_iter_init_append(message, &args_);
  ok_ = dbus_message_iter_open_container(&args_, DBUS_TYPE_ARRAY, "{sv}", &dict_);
}

void DictWriter::text(const char* key, const std::string& value) {
  const char* chars = value.c_str();
  entry(key, DBUS_TYPE_STRING_AS_STRING, [&](DBusMessageIter* variant) {
    return dbus_message_iter_append_basic(variant, DBUS_TYPE_STRING, &chars) != 0;
  });
}

void DictWriter::boolean(const char* key, bool value) {
  // libdbus reads a dbus_bool_t, which is wider than bool, through the pointer, so the address of
  // `value` would not do.
  const dbus_bool_t flag = value ? TRUE : FALSE;
  entry(key, DBUS_TYPE_BOOLEAN_AS_STRING, [&](DBusMessageIter* variant) {
    return dbus_message_iter_append_basic(variant, DBUS_TYPE_BOOLEAN, &flag) != 0;
  });
}

void DictWriter::texts(const char* key, std::span<const std::string> values) {
  entry(key, "as", [&](DBusMessageIter* variant) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY, "s", &array)) return false;
    for (const std::string& value : values) {
      const char* chars = value.c_str();
      if (!dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &chars)) {
        // entry() knows nothing of this inner array, so it has to be abandoned here before the
        // failure is passed on.
        dbus_message_iter_abandon_container(variant, &array);
        return false;
      }
    }
    return dbus_message_iter_close_container(variant, &array) != 0;
  });
}

bool DictWriter::finish() {
  if (ok_) return dbus_message_iter_close_container(&args_, &dict_) != 0;
  dbus_message_iter_abandon_container_if_open(&args_, &dict_);
  return false;
}

// Nests the key and a variant in one dictionary entry; append_value fills the variant while it is
// open, and the containers close innermost first.
template <class AppendValue>
void DictWriter::entry(const char* key, const char* signature, AppendValue append_value) {
  if (!ok_) return;
  DBusMessageIter entry;
  DBusMessageIter variant;
  ok_ = dbus_message_iter_open_container(&dict_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  ok_ = ok_ && append_value(&variant) && dbus_message_iter_close_container(&entry, &variant);
  ok_ = ok_ && dbus_message_iter_close_container(&dict_, &entry);
  if (!ok_) {
    dbus_message_iter_abandon_container_if_open(&entry, &variant);
    dbus_message_iter_abandon_container_if_open(&dict_, &entry);
  }
}

bool read_dict(DBusMessage* message,
               const std::function<void(std::string_view key, DBusMessageIter* value)>& visit) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args)) return false;
  char* signature = dbus_message_iter_get_signature(&args);
  // This is the signature of the current argument alone, so further arguments do not matter. The
  // comparison has to come before dbus_free.
  const bool dict = signature != nullptr && std::string_view{signature} == "a{sv}";
  dbus_free(signature);
  if (!dict) return false;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&args, &entries);
  // An empty dictionary ends the loop at once and still returns true; a repeated key is visited
  // each time.
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entries, &entry);
    // libdbus hands out a pointer into the message: a visitor that keeps the key longer must copy
    // it.
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    dbus_message_iter_recurse(&entry, &variant);
    visit(key, &variant);
  }
  return true;
}

}  // namespace vandrell
