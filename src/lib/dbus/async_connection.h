// A private libdbus connection driven by the loop: the connection, the
// glue that drives it, and asynchronous method calls on it. Loop thread
// only. Shared; the last owner detaches the glue, then closes and releases
// the connection, which makes the bus drop every name the connection held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/error.h"
#include "lib/dbus/connection.h"
#include "lib/dbus/loop_glue.h"
#include "lib/dbus/message.h"

namespace vandrell {

class DbusAsyncConnection {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Binds `connection` to `loop`. Fails only for lack of memory.
  static Result<std::shared_ptr<DbusAsyncConnection>> attach(asio::io_context& loop,
                                                             DbusConnection connection);
  DbusAsyncConnection(Key, asio::io_context& loop, DbusConnection connection);
  ~DbusAsyncConnection();
  DbusAsyncConnection(const DbusAsyncConnection&) = delete;
  DbusAsyncConnection& operator=(const DbusAsyncConnection&) = delete;

  asio::io_context& loop() const { return loop_; }
  DBusConnection* raw() const { return connection_.get(); }

  // Sends `request` and waits without a time limit, or `timeout_ms` when
  // given (libdbus then answers itself with org.freedesktop.DBus.Error.NoReply).
  // Yields the METHOD_RETURN; an ERROR reply becomes an Error "name: message",
  // and so does the loss of the connection (org.freedesktop.DBus.Error.Disconnected).
  asio::awaitable<Result<DbusMessage>> call(DbusMessage request,
                                            int timeout_ms = DBUS_TIMEOUT_INFINITE);

 private:
  static DBusHandlerResult on_filter(DBusConnection*, DBusMessage* message, void* self) noexcept;
  void on_disconnected();

  asio::io_context& loop_;
  DbusConnection connection_;  // destroyed after the glue has let go of it
  std::shared_ptr<DbusLoopGlue> glue_;
  bool filter_added_ = false;
  // The calls now waiting, woken by on_disconnected.
  std::map<std::uint64_t, std::function<void()>> waiting_;
  std::uint64_t next_wait_ = 0;
};

}  // namespace vandrell
