/*
 * Sends method calls to the bus daemon itself and turns the replies into Results. bus_method_call
 * makes the bare message; the coroutines add arguments, await DbusAsyncConnection::call with the
 * caller's deadline and unpack the answer. say_hello takes the raw connection because connect_bus
 * creates the BusConnection only after Hello has succeeded.
 */
#include "feed/bus_calls.h"

namespace vandrell {
namespace {

constexpr const char* kBusPath = "/org/freedesktop/DBus";

}  // namespace

// The reference is borrowed from the shared pointer, so a handle must outlive its use, and a
// moved-from BusConnection must not be passed.
DbusAsyncConnection& connection_of(const BusConnection& bus) {
  return *bus.connection_;
}

Result<DbusMessage> bus_method_call(const std::string& member) {
  return DbusMessage::method_call(DBUS_SERVICE_DBUS, kBusPath, DBUS_INTERFACE_DBUS, member);
}

asio::awaitable<Result<std::uint32_t>> request_name(BusConnection& bus, const std::string& name,
                                                    std::uint32_t flags, CallDeadline deadline) {
  Result<DbusMessage> request = bus_method_call("RequestName");
  if (!request) co_return request.error();
  const char* name_arg = name.c_str();
  const dbus_uint32_t flags_arg = flags;
  // A malformed name, such as one without a dot, ends here before anything is sent.
  if (!dbus_validate_bus_name(name_arg, nullptr)) co_return Error{"ungueltiger Bus-Name " + name};
  // libdbus wants the address of each value, for a string the address of the char pointer, hence
  // the named locals.
  if (!dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &name_arg, DBUS_TYPE_UINT32,
                                &flags_arg, DBUS_TYPE_INVALID)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  Result<DbusMessage> reply = co_await connection_of(bus).call(std::move(*request), deadline);
  if (!reply) co_return reply.error();
  Result<std::uint32_t> answer = single_uint32(*reply);
  if (!answer) co_return answer.error();
  // Answers 1 to 4 all count as success here, even when another program holds the name; the caller
  // has to compare the number.
  if (*answer < DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ||
      *answer > DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER) {
    co_return Error{"RequestName: unbekannte Antwort " + std::to_string(*answer)};
  }
  co_return *answer;
}

asio::awaitable<Status> add_match(BusConnection& bus, const std::string& rule,
                                  CallDeadline deadline) {
  Result<DbusMessage> request = bus_method_call("AddMatch");
  if (!request) co_return request.error();
  const char* rule_arg = rule.c_str();
  if (!dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &rule_arg, DBUS_TYPE_INVALID)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  Result<DbusMessage> reply = co_await connection_of(bus).call(std::move(*request), deadline);
  if (!reply) co_return reply.error();
  co_return Ok{};
}

asio::awaitable<Result<std::string>> say_hello(DbusAsyncConnection& connection,
                                               CallDeadline deadline) {
  Result<DbusMessage> hello = bus_method_call("Hello");
  if (!hello) co_return hello.error();
  Result<DbusMessage> reply = co_await connection.call(std::move(*hello), deadline);
  if (!reply) co_return reply.error();
  co_return single_string(*reply);
}

}  // namespace vandrell
