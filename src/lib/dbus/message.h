// Owner of one DBusMessage reference. Move-only; the reference is dropped
// on destruction. Loop thread only. Building can fail only for lack of
// memory or an invalid name, which the factory reports as an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <dbus/dbus.h>

#include "base/error.h"

namespace vandrell {

class DbusMessage {
 public:
  // Takes over a reference the caller owns (may be null).
  static DbusMessage adopt(DBusMessage* message) { return DbusMessage{message}; }
  // A METHOD_CALL that expects a reply.
  static Result<DbusMessage> method_call(const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& member);
  // The METHOD_RETURN to `call`, without arguments yet.
  static Result<DbusMessage> method_return(DBusMessage* call);
  // The ERROR reply to `call` with `name` and `text`.
  static Result<DbusMessage> error_reply(DBusMessage* call, const std::string& name,
                                         const std::string& text);

  DbusMessage(DbusMessage&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  DbusMessage& operator=(DbusMessage&& other) noexcept {
    std::swap(message_, other.message_);
    return *this;
  }
  DbusMessage(const DbusMessage&) = delete;
  DbusMessage& operator=(const DbusMessage&) = delete;
  ~DbusMessage() {
    if (message_ != nullptr) dbus_message_unref(message_);
  }

  DBusMessage* get() const { return message_; }
  int type() const { return dbus_message_get_type(message_); }
  // The body signature, "" for an empty body.
  std::string signature() const;

 private:
  explicit DbusMessage(DBusMessage* message) : message_(message) {}
  DBusMessage* message_;
};

// The bytes `message` takes on the wire as its sender writes it (header,
// padding and body; the bus adds its sender field on the way on). Measured
// on a copy, so `message` stays open for more arguments.
Result<std::size_t> wire_size(const DbusMessage& message);

// The single argument of a reply whose body signature must be exactly
// `expected`; any other signature is an Error naming both.
Result<std::string> single_string(const DbusMessage& reply);
Result<std::uint32_t> single_uint32(const DbusMessage& reply);
Result<bool> single_bool(const DbusMessage& reply);
Result<std::int64_t> single_int64(const DbusMessage& reply);

}  // namespace vandrell
