#include "variant_json.h"

namespace vandrell {
namespace {

Json elements_of(DBusMessageIter* iter, int depth) {
  DBusMessageIter inner;
  dbus_message_iter_recurse(iter, &inner);
  const bool dict = dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_DICT_ENTRY;
  Json result = dict ? Json::object() : Json::array();
  for (; dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID;
       dbus_message_iter_next(&inner)) {
    if (!dict) {
      result.push_back(value_of(&inner, depth + 1));
      continue;
    }
    DBusMessageIter entry;
    dbus_message_iter_recurse(&inner, &entry);
    const Json key = value_of(&entry, depth + 1);
    dbus_message_iter_next(&entry);
    result[key.is_string() ? key.get<std::string>() : key.dump()] = value_of(&entry, depth + 1);
  }
  return result;
}

}  // namespace

Json value_of(DBusMessageIter* iter, int depth) {
  if (depth > 64) return "...";
  DBusBasicValue v{};
  const int type = dbus_message_iter_get_arg_type(iter);
  if (dbus_type_is_basic(type) && type != DBUS_TYPE_UNIX_FD) dbus_message_iter_get_basic(iter, &v);
  switch (type) {
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      return std::string{v.str};
    case DBUS_TYPE_BOOLEAN:
      return v.bool_val != 0;
    case DBUS_TYPE_BYTE:
      return v.byt;
    case DBUS_TYPE_INT16:
      return v.i16;
    case DBUS_TYPE_UINT16:
      return v.u16;
    case DBUS_TYPE_INT32:
      return v.i32;
    case DBUS_TYPE_UINT32:
      return v.u32;
    case DBUS_TYPE_INT64:
      return v.i64;
    case DBUS_TYPE_UINT64:
      return v.u64;
    case DBUS_TYPE_DOUBLE:
      return v.dbl;
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      return value_of(&inner, depth + 1);
    }
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_STRUCT:
      return elements_of(iter, depth);
    default:
      return nullptr;
  }
}

}  // namespace vandrell
