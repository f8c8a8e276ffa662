#include "lib/dbus/async_connection.h"

#include <asio/use_awaitable.hpp>

#include "lib/dbus/error.h"
#include "lib/dbus/pending_call.h"

namespace vandrell {
namespace {

// libdbus's own wording for a send on a connection that is gone.
Error disconnected() {
  return Error{"org.freedesktop.DBus.Error.Disconnected: Connection is closed"};
}

// Keeps a waiting call in the core's list for the scope of the wait.
class WaitingCall {
 public:
  WaitingCall(std::map<std::uint64_t, std::function<void()>>& list, std::uint64_t id,
              std::function<void()> wake)
      : list_(list), id_(id) {
    list_.emplace(id, std::move(wake));
  }
  ~WaitingCall() { list_.erase(id_); }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

 private:
  std::map<std::uint64_t, std::function<void()>>& list_;
  std::uint64_t id_;
};

}  // namespace

Result<std::shared_ptr<DbusAsyncConnection>> DbusAsyncConnection::attach(
    asio::io_context& loop, DbusConnection connection) {
  auto core = std::make_shared<DbusAsyncConnection>(Key{}, loop, std::move(connection));
  Result<std::shared_ptr<DbusLoopGlue>> glue = DbusLoopGlue::attach(loop, core->raw());
  if (!glue) return glue.error();
  core->glue_ = std::move(*glue);
  core->filter_added_ = dbus_connection_add_filter(core->raw(), on_filter, core.get(), nullptr);
  if (!core->filter_added_) return Error{"kein Speicher fuer den D-Bus-Filter"};
  return core;
}

DbusAsyncConnection::DbusAsyncConnection(Key, asio::io_context& loop, DbusConnection connection)
    : loop_(loop), connection_(std::move(connection)) {}

DbusAsyncConnection::~DbusAsyncConnection() {
  if (filter_added_) dbus_connection_remove_filter(raw(), on_filter, this);
  if (glue_) glue_->detach();
}

DBusHandlerResult DbusAsyncConnection::on_filter(DBusConnection*, DBusMessage* message,
                                                 void* self) noexcept {
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    try {
      static_cast<DbusAsyncConnection*>(self)->on_disconnected();
    } catch (...) {
      // Out of memory while posting the wake-ups; nothing else to do here.
    }
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// libdbus completes a call that waits without a time limit only by its
// reply: when the connection breaks, it drops the call without notifying
// it. Wake every waiting call; each finds its call not completed.
void DbusAsyncConnection::on_disconnected() {
  for (const auto& [id, wake] : waiting_) wake();
}

asio::awaitable<Result<DbusMessage>> DbusAsyncConnection::call(DbusMessage request,
                                                               int timeout_ms) {
  DBusPendingCall* raw_pending = nullptr;
  if (!dbus_connection_send_with_reply(raw(), request.get(), &raw_pending, timeout_ms)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  // On a dead connection libdbus says yes but hands out no pending call.
  if (raw_pending == nullptr) co_return disconnected();
  DbusPendingCall pending = DbusPendingCall::adopt(raw_pending);
  WaitBase* wait = nullptr;
  {
    const WaitingCall waiting{waiting_, ++next_wait_, [&wait] {
                                if (wait != nullptr) wait->complete();
                              }};
    co_await pending.async_wait_completed(asio::use_awaitable, wait);
  }
  if (!pending.completed()) {
    dbus_pending_call_cancel(pending.get());
    co_return Error{
        "org.freedesktop.DBus.Error.Disconnected: Connection was disconnected before a reply was "
        "received"};
  }
  DbusMessage reply = pending.steal_reply();
  if (reply.get() == nullptr) co_return disconnected();
  if (reply.type() == DBUS_MESSAGE_TYPE_ERROR) co_return error_of_reply(reply.get());
  co_return reply;
}

}  // namespace vandrell
