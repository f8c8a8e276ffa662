/*
 * Lets libdbus wait on the Asio loop instead of blocking. libdbus announces its watches and
 * timeouts through the static callbacks; while enabled, they are served by one-shot Asio waits,
 * whose handlers tell libdbus what happened, renew the wait if it is still wanted and post a
 * dispatch. The handlers hold their Socket or Timer strongly and the glue weakly, so a late one
 * finds either no glue or a flag or number that tells it to stop.
 */
#include "lib/dbus/loop_glue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <type_traits>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "base/c_callback.h"
#include "lib/readiness.h"

namespace vandrell {

// One descriptor shared by the watches libdbus has on the same fd, typically one for reading and
// one for writing. `reading` and `writing` mark a wait in flight, so each direction has at most
// one.
struct DbusLoopGlue::Socket {
  explicit Socket(asio::io_context& loop, int fd) : descriptor(loop, fd) {}
  asio::posix::stream_descriptor descriptor;
  std::vector<DBusWatch*> watches;
  bool reading = false;
  bool writing = false;
  bool released = false;

  void release() {
    // Releasing cancels the waits, but a handler already queued with success still runs; the flag
    // tells it that the fd is no longer ours.
    released = true;
    descriptor.release();  // libdbus owns and closes the descriptor
  }
};

struct DbusLoopGlue::Timer {
  Timer(asio::io_context& loop, DBusTimeout* t) : timer(loop), timeout(t) {}
  asio::steady_timer timer;
  DBusTimeout* timeout;
  // Numbers the latest wait. The first arm() makes it 1; a toggle raises it to 2 and re-arms with
  // 3, so a queued handler that captured 1 sees 3 and returns.
  unsigned generation = 0;
  bool removed = false;
};

namespace {

DbusLoopGlue& glue(void* data) {
  return *static_cast<DbusLoopGlue*>(data);
}

}  // namespace

Result<std::shared_ptr<DbusLoopGlue>> DbusLoopGlue::attach(asio::io_context& loop,
                                                           DBusConnection* connection) {
  // Installing the functions makes libdbus call them at once for the watches and timeouts it
  // already has. Those calls use weak_from_this(), so the shared_ptr has to exist by then.
  auto self = std::make_shared<DbusLoopGlue>(Key{}, loop, connection);
  void* data = self.get();
  if (!dbus_connection_set_watch_functions(connection, on_add_watch, on_remove_watch,
                                           on_watch_toggled, data, nullptr) ||
      !dbus_connection_set_timeout_functions(connection, on_add_timeout, on_remove_timeout,
                                             on_timeout_toggled, data, nullptr)) {
    self->detach();
    return Error{"D-Bus-Verbindung nicht an die Schleife gebunden (kein Speicher)"};
  }
  dbus_connection_set_dispatch_status_function(connection, on_dispatch_status, data, nullptr);
  // Messages may have arrived with the authentication already.
  self->schedule_dispatch();
  return self;
}

// FALSE is libdbus's sign for lack of memory, the only failure an add function can report.
dbus_bool_t DbusLoopGlue::on_add_watch(DBusWatch* w, void* self) noexcept {
  return guarded([&] { return glue(self).add_watch(w); }, dbus_bool_t{FALSE});
}
void DbusLoopGlue::on_remove_watch(DBusWatch* w, void* self) noexcept {
  guarded([&] { glue(self).remove_watch(w); });
}
void DbusLoopGlue::on_watch_toggled(DBusWatch* w, void* self) noexcept {
  guarded([&] { glue(self).watch_toggled(w); });
}
dbus_bool_t DbusLoopGlue::on_add_timeout(DBusTimeout* t, void* self) noexcept {
  return guarded([&] { return glue(self).add_timeout(t); }, dbus_bool_t{FALSE});
}
void DbusLoopGlue::on_remove_timeout(DBusTimeout* t, void* self) noexcept {
  guarded([&] { glue(self).remove_timeout(t); });
}
void DbusLoopGlue::on_timeout_toggled(DBusTimeout* t, void* self) noexcept {
  guarded([&] { glue(self).timeout_toggled(t); });
}
void DbusLoopGlue::on_dispatch_status(DBusConnection*, DBusDispatchStatus status,
                                      void* self) noexcept {
  // libdbus forbids dispatching from inside this callback, hence the detour through the loop.
  if (status == DBUS_DISPATCH_DATA_REMAINS) guarded([&] { glue(self).schedule_dispatch(); });
}

void DbusLoopGlue::detach() {
  if (connection_ == nullptr) return;
  dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
  // Clearing the functions makes libdbus call the old remove callbacks for what it still has, so
  // the maps must stay usable until both calls are done. The loops below take whatever is left.
  dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (auto& [fd, socket] : sockets_) socket->release();
  for (auto& [t, timer] : timers_) {
    timer->removed = true;
    timer->timer.cancel();
  }
  sockets_.clear();
  timers_.clear();
  connection_ = nullptr;
}

dbus_bool_t DbusLoopGlue::add_watch(DBusWatch* watch) {
  const int fd = dbus_watch_get_unix_fd(watch);
  try {
    auto& socket = sockets_[fd];
    if (!socket) socket = std::make_shared<Socket>(loop_, fd);
    socket->watches.push_back(watch);
    update_interest(socket);
    return TRUE;
  } catch (const std::exception&) {
    sockets_.erase(fd);
    return FALSE;
  }
}

void DbusLoopGlue::remove_watch(DBusWatch* watch) {
  const auto found = sockets_.find(dbus_watch_get_unix_fd(watch));
  if (found == sockets_.end()) return;
  std::shared_ptr<Socket> socket = found->second;
  std::erase(socket->watches, watch);
  if (!socket->watches.empty()) return;
  socket->release();
  sockets_.erase(found);
}

void DbusLoopGlue::watch_toggled(DBusWatch* watch) {
  const auto found = sockets_.find(dbus_watch_get_unix_fd(watch));
  if (found != sockets_.end()) update_interest(found->second);
}

// Adds waits but cancels none: with the read watch enabled and the write watch disabled, `wanted`
// is READABLE, and a write wait still in flight is left to run out.
void DbusLoopGlue::update_interest(const std::shared_ptr<Socket>& socket) {
  unsigned wanted = 0;
  for (DBusWatch* watch : socket->watches) {
    if (dbus_watch_get_enabled(watch)) wanted |= dbus_watch_get_flags(watch);
  }
  if (wanted & DBUS_WATCH_READABLE) arm(socket, false);
  if (wanted & DBUS_WATCH_WRITABLE) arm(socket, true);
}

void DbusLoopGlue::arm(const std::shared_ptr<Socket>& socket, bool write) {
  bool& waiting = write ? socket->writing : socket->reading;
  if (waiting) return;
  waiting = true;
  // A wait that is no longer wanted when it fires finds no enabled watch
  // and is simply not renewed.
  auto ready = [weak = weak_from_this(), socket, write](const asio::error_code& ec) {
    (write ? socket->writing : socket->reading) = false;
    const auto self = weak.lock();
    if (!self || socket->released || ec == asio::error::operation_aborted) return;
    self->on_ready(socket, write, static_cast<bool>(ec));
  };
  // libdbus does not drain its socket: probe it (the rule in lib/readiness.h).
  if (ready_now(socket->descriptor.native_handle(), write)) {
    // Posted, not called: a direct call could enter libdbus from within its own callback, and
    // could recurse through on_ready() and update_interest() back to here.
    asio::post(loop_, [ready = std::move(ready)] { ready(asio::error_code{}); });
    return;
  }
  socket->descriptor.async_wait(
      write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read,
      std::move(ready));
}

void DbusLoopGlue::on_ready(const std::shared_ptr<Socket>& socket, bool write, bool failed) {
  // A failure is reported as ERROR, yet the watch is looked up by direction, because a watch's own
  // flags hold only READABLE and WRITABLE.
  const unsigned flag = failed  ? DBUS_WATCH_ERROR
                        : write ? DBUS_WATCH_WRITABLE
                                : DBUS_WATCH_READABLE;
  const unsigned direction = write ? DBUS_WATCH_WRITABLE : DBUS_WATCH_READABLE;
  const auto watch =
      std::find_if(socket->watches.begin(), socket->watches.end(), [&](DBusWatch* w) {
        return dbus_watch_get_enabled(w) && (dbus_watch_get_flags(w) & direction);
      });
  // dbus_watch_handle may remove this watch and even the whole socket.
  if (watch != socket->watches.end()) dbus_watch_handle(*watch, flag);
  // Waits are one-shot, so ask again for whatever is enabled now; a released socket must not be
  // armed any more.
  if (!socket->released) update_interest(socket);
  schedule_dispatch();
}

dbus_bool_t DbusLoopGlue::add_timeout(DBusTimeout* timeout) {
  try {
    auto timer = std::make_shared<Timer>(loop_, timeout);
    timers_[timeout] = timer;
    // libdbus may add a timeout that is still disabled; timeout_toggled() arms it later.
    if (dbus_timeout_get_enabled(timeout)) arm(timer);
    return TRUE;
  } catch (const std::exception&) {
    timers_.erase(timeout);
    return FALSE;
  }
}

void DbusLoopGlue::remove_timeout(DBusTimeout* timeout) {
  const auto found = timers_.find(timeout);
  if (found == timers_.end()) return;
  found->second->removed = true;
  found->second->timer.cancel();
  timers_.erase(found);
}

void DbusLoopGlue::timeout_toggled(DBusTimeout* timeout) {
  const auto found = timers_.find(timeout);
  if (found == timers_.end()) return;
  const std::shared_ptr<Timer> timer = found->second;
  ++timer->generation;  // a wait already queued must not fire any more
  timer->timer.cancel();
  if (dbus_timeout_get_enabled(timeout)) arm(timer);
}

void DbusLoopGlue::arm(const std::shared_ptr<Timer>& timer) {
  const unsigned generation = ++timer->generation;
  timer->timer.expires_after(std::chrono::milliseconds(dbus_timeout_get_interval(timer->timeout)));
  timer->timer.async_wait([weak = weak_from_this(), timer, generation](const asio::error_code& ec) {
    const auto self = weak.lock();
    if (!self || ec || timer->removed || timer->generation != generation) return;
    // libdbus timeouts repeat until they are removed or disabled.
    dbus_timeout_handle(timer->timeout);
    // The call above may have removed, toggled or disabled the timeout. A toggle has already seen
    // to the next wait, so another one here would double it; `removed` is tested first because
    // libdbus may have freed the timeout.
    if (!timer->removed && timer->generation == generation &&
        dbus_timeout_get_enabled(timer->timeout)) {
      self->arm(timer);
    }
    self->schedule_dispatch();
  });
}

void DbusLoopGlue::schedule_dispatch() {
  // Requests made before the posted task runs share that one task.
  if (dispatch_posted_ || connection_ == nullptr) return;
  dispatch_posted_ = true;
  asio::post(loop_, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->dispatch();
  });
}

void DbusLoopGlue::dispatch() {
  // Cleared before dispatching, so that a request made by a handler posts a new task instead of
  // getting lost.
  dispatch_posted_ = false;
  if (connection_ == nullptr) return;
  // Keep the connection alive while its handlers run.
  DBusConnection* connection = dbus_connection_ref(connection_);
  while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  dbus_connection_unref(connection);
}

}  // namespace vandrell
