/*
 * Creates D-Bus messages and reads replies that carry a single value. The factories check the
 * names they are given before libdbus sees them, and turn a null message into an Error. The
 * single-value readers all go through single_basic(), which compares the signature before it
 * reads, and then convert libdbus's type into a C++ one.
 */
#include "lib/dbus/message.h"

namespace vandrell {
namespace {

Error out_of_memory() {
  return Error{"kein Speicher fuer die D-Bus-Nachricht"};
}

// Compares the whole body signature: two strings where "s" is expected give an Error naming "ss"
// and "s". The message type is not looked at, so an ERROR reply with one string passes as "s";
// callers have to sort those out first.
Status expect_signature(const DbusMessage& reply, const char* expected) {
  const std::string actual = reply.signature();
  if (actual == expected) return Ok{};
  return Error{"Antwort mit Signatur \"" + actual + "\" statt \"" + expected + "\""};
}

// T must be libdbus's own type for `signature`, since dbus_message_iter_get_basic writes a value
// of that size through the pointer.
template <class T>
Result<T> single_basic(const DbusMessage& reply, const char* signature) {
  if (Status ok = expect_signature(reply, signature); !ok) return ok.error();
  DBusMessageIter args;
  // The result can be ignored: the signature has matched, so there is an argument to read.
  dbus_message_iter_init(reply.get(), &args);
  T value{};
  dbus_message_iter_get_basic(&args, &value);
  return value;
}

}  // namespace

Result<DbusMessage> DbusMessage::method_call(const std::string& destination,
                                             const std::string& path, const std::string& interface,
                                             const std::string& member) {
  // libdbus asserts on invalid names instead of failing; check them first.
  if (!dbus_validate_bus_name(destination.c_str(), nullptr) ||
      !dbus_validate_path(path.c_str(), nullptr) ||
      !dbus_validate_interface(interface.c_str(), nullptr) ||
      !dbus_validate_member(member.c_str(), nullptr)) {
    return Error{"ungueltiger D-Bus-Name in " + destination + " " + path + " " + interface + "." +
                 member};
  }
  DBusMessage* message = dbus_message_new_method_call(destination.c_str(), path.c_str(),
                                                      interface.c_str(), member.c_str());
  // With the names checked, null can only mean lack of memory.
  if (message == nullptr) return out_of_memory();
  return DbusMessage{message};
}

Result<DbusMessage> DbusMessage::method_return(DBusMessage* call) {
  // libdbus takes the reply serial and the destination from `call`, which therefore needs its
  // serial already.
  DBusMessage* message = dbus_message_new_method_return(call);
  if (message == nullptr) return out_of_memory();
  return DbusMessage{message};
}

Result<DbusMessage> DbusMessage::error_reply(DBusMessage* call, const std::string& name,
                                             const std::string& text) {
  if (!dbus_validate_error_name(name.c_str(), nullptr)) {
    return Error{"ungueltiger D-Bus-Fehlername " + name};
  }
  DBusMessage* message = dbus_message_new_error(call, name.c_str(), text.c_str());
  if (message == nullptr) return out_of_memory();
  return DbusMessage{message};
}

std::string DbusMessage::signature() const {
  const char* signature = dbus_message_get_signature(message_);
  return signature != nullptr ? signature : "";
}

Result<std::size_t> wire_size(const DbusMessage& message) {
  // Marshalling locks a message against further change: measure a copy.
  const DbusMessage copy = DbusMessage::adopt(dbus_message_copy(message.get()));
  if (copy.get() == nullptr) return out_of_memory();
  // The connection numbers each message as it sends it; the number has a
  // fixed size.
  dbus_message_set_serial(copy.get(), 1);
  char* wire = nullptr;
  int length = 0;
  if (!dbus_message_marshal(copy.get(), &wire, &length)) return out_of_memory();
  // The marshalled bytes are ours to free; only their count is wanted.
  dbus_free(wire);
  return static_cast<std::size_t>(length);
}

Result<std::string> single_string(const DbusMessage& reply) {
  Result<const char*> text = single_basic<const char*>(reply, DBUS_TYPE_STRING_AS_STRING);
  if (!text) return text.error();
  // The pointer leads into the reply's memory, so the text is copied to outlive the reply.
  return std::string{*text};
}

Result<std::uint32_t> single_uint32(const DbusMessage& reply) {
  Result<dbus_uint32_t> value = single_basic<dbus_uint32_t>(reply, DBUS_TYPE_UINT32_AS_STRING);
  if (!value) return value.error();
  return std::uint32_t{*value};
}

Result<bool> single_bool(const DbusMessage& reply) {
  // Read as a dbus_bool_t because libdbus writes four bytes, more than a bool is sure to hold.
  Result<dbus_bool_t> value = single_basic<dbus_bool_t>(reply, DBUS_TYPE_BOOLEAN_AS_STRING);
  if (!value) return value.error();
  return *value != 0;
}

Result<std::int64_t> single_int64(const DbusMessage& reply) {
  Result<dbus_int64_t> value = single_basic<dbus_int64_t>(reply, DBUS_TYPE_INT64_AS_STRING);
  if (!value) return value.error();
  return std::int64_t{*value};
}

}  // namespace vandrell
