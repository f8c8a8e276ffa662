// Drives one libdbus connection from the Asio loop: its watches (one
// stream_descriptor per socket, interest derived from all enabled watches
// on it), its timeouts (one steady_timer each) and its dispatching (the
// dispatch-status callback only posts a task that dispatches while data
// remains). Loop thread only.
//
// Ownership: the glue never owns the connection or its descriptors (libdbus
// closes the socket; we only release it). The owner calls detach() before
// it closes the connection; posted tasks hold only a weak reference, so the
// glue may be destroyed while some are still queued.
#pragma once

#include <map>
#include <memory>

#include <dbus/dbus.h>
#include <asio/io_context.hpp>

#include "base/error.h"

namespace vandrell {

class DbusLoopGlue : public std::enable_shared_from_this<DbusLoopGlue> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Installs the watch, timeout and dispatch-status functions on `connection`.
  static Result<std::shared_ptr<DbusLoopGlue>> attach(asio::io_context& loop,
                                                      DBusConnection* connection);
  DbusLoopGlue(Key, asio::io_context& loop, DBusConnection* connection)
      : loop_(loop), connection_(connection) {}
  ~DbusLoopGlue() { detach(); }
  DbusLoopGlue(const DbusLoopGlue&) = delete;
  DbusLoopGlue& operator=(const DbusLoopGlue&) = delete;

  // Removes every function from the connection and releases all sockets.
  void detach();

 private:
  struct Socket;
  struct Timer;

  // libdbus's callbacks; each static trampoline catches every exception.
  static dbus_bool_t on_add_watch(DBusWatch* watch, void* self) noexcept;
  static void on_remove_watch(DBusWatch* watch, void* self) noexcept;
  static void on_watch_toggled(DBusWatch* watch, void* self) noexcept;
  static dbus_bool_t on_add_timeout(DBusTimeout* timeout, void* self) noexcept;
  static void on_remove_timeout(DBusTimeout* timeout, void* self) noexcept;
  static void on_timeout_toggled(DBusTimeout* timeout, void* self) noexcept;
  static void on_dispatch_status(DBusConnection*, DBusDispatchStatus status, void* self) noexcept;

  dbus_bool_t add_watch(DBusWatch* watch);
  void remove_watch(DBusWatch* watch);
  void watch_toggled(DBusWatch* watch);
  dbus_bool_t add_timeout(DBusTimeout* timeout);
  void remove_timeout(DBusTimeout* timeout);
  void timeout_toggled(DBusTimeout* timeout);
  void schedule_dispatch();
  void update_interest(const std::shared_ptr<Socket>& socket);
  void arm(const std::shared_ptr<Socket>& socket, bool write);
  void on_ready(const std::shared_ptr<Socket>& socket, bool write, bool failed);
  void arm(const std::shared_ptr<Timer>& timer);
  void dispatch();

  asio::io_context& loop_;
  DBusConnection* connection_;
  std::map<int, std::shared_ptr<Socket>> sockets_;
  std::map<DBusTimeout*, std::shared_ptr<Timer>> timers_;
  bool dispatch_posted_ = false;
};

}  // namespace vandrell
