// A private libdbus connection driven by the loop: the connection, the
// glue that drives it, asynchronous method calls on it, and the news that
// the bus has dropped it. Loop thread only. Shared; the last owner
// detaches the glue, then closes and releases the connection, which makes
// the bus drop every name the connection held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "base/error.h"
#include "lib/dbus/connection.h"
#include "lib/dbus/loop_glue.h"
#include "lib/dbus/message.h"

namespace vandrell {

// The error of a call whose deadline passed before its answer came.
inline constexpr std::string_view kCallTimedOut = "operation timed out";

// Whether `error` is kCallTimedOut.
bool timed_out(const Error& error);

class DbusAsyncConnection : public std::enable_shared_from_this<DbusAsyncConnection> {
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

  using Deadline = std::chrono::steady_clock::time_point;

  // Sends `request` and waits for its answer, without a time limit or
  // until `deadline`, when the call is dropped and fails with
  // kCallTimedOut. Yields the METHOD_RETURN; an ERROR reply becomes an
  // Error "name: message", and so does the loss of the connection
  // (org.freedesktop.DBus.Error.Disconnected).
  asio::awaitable<Result<DbusMessage>> call(DbusMessage request,
                                            std::optional<Deadline> deadline = {});

  // Whether the bus has dropped the connection (or libdbus has closed it);
  // a lost connection never comes back.
  bool lost() const;
  // Completes once the connection is lost, at once when it already is.
  // Cancelling the wait also completes it: callers look at lost().
  asio::awaitable<void> wait_lost();

  // Called with every signal the connection receives (which ones come is
  // up to the match rules), inside libdbus's dispatch: a handler only
  // looks at the message and posts what it means. Registered until
  // remove_signal_handler with the number add_signal_handler gave.
  using SignalHandler = std::function<void(DBusMessage* signal)>;
  std::uint64_t add_signal_handler(SignalHandler handler);
  void remove_signal_handler(std::uint64_t id);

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
  std::map<std::uint64_t, SignalHandler> signal_handlers_;
  std::uint64_t next_handler_ = 0;
  bool lost_ = false;
  // Never expires; cancelled when the connection is lost, which ends
  // every wait_lost.
  asio::steady_timer lost_signal_;
};

}  // namespace vandrell
