#include "lib/dbus/async_connection.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/c_callback.h"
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

// One call's wait, woken by its answer, by the loss of the connection or
// by its deadline. Shared with the deadline's timer, which may fire after
// the call has ended and then finds it gone.
struct CallWait {
  WaitBase* armed = nullptr;  // owned by the pending call, which outlives the wait
  bool expired = false;
  void wake() const {
    if (armed != nullptr) armed->complete();
  }
};

}  // namespace

bool timed_out(const Error& error) {
  return error.source() == nullptr && error.message() == kCallTimedOut;
}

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
    : loop_(loop),
      connection_(std::move(connection)),
      lost_signal_(loop, std::chrono::steady_clock::time_point::max()) {}

DbusAsyncConnection::~DbusAsyncConnection() {
  if (filter_added_) dbus_connection_remove_filter(raw(), on_filter, this);
  if (glue_) glue_->detach();
}

DBusHandlerResult DbusAsyncConnection::on_filter(DBusConnection*, DBusMessage* message,
                                                 void* self) noexcept {
  auto* core = static_cast<DbusAsyncConnection*>(self);
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    // Out of memory while posting the wake-ups leaves nothing else to do.
    guarded([&] { core->on_disconnected(); });
  }
  if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
    // Out of memory while posting loses the signal, as a bus that dropped
    // it would.
    guarded([&] {
      // A copy: a handler may remove itself.
      const auto handlers = core->signal_handlers_;
      for (const auto& [id, handler] : handlers) handler(message);
    });
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

std::uint64_t DbusAsyncConnection::add_signal_handler(SignalHandler handler) {
  signal_handlers_.emplace(++next_handler_, std::move(handler));
  return next_handler_;
}

void DbusAsyncConnection::remove_signal_handler(std::uint64_t id) {
  signal_handlers_.erase(id);
}

// libdbus completes a call that waits without a time limit only by its
// reply: when the connection breaks, it drops the call without notifying
// it. Wake every waiting call; each finds its call not completed. Those
// who wait for the loss itself learn of it first.
void DbusAsyncConnection::on_disconnected() {
  lost_ = true;
  lost_signal_.cancel();
  for (const auto& [id, wake] : waiting_) wake();
}

// libdbus marks the connection closed as soon as it reads the end of the
// socket; the Disconnected message that on_disconnected sees comes with
// the next dispatch.
bool DbusAsyncConnection::lost() const {
  return lost_ || !dbus_connection_get_is_connected(raw());
}

asio::awaitable<void> DbusAsyncConnection::wait_lost() {
  if (lost()) co_return;
  asio::error_code ended;
  co_await lost_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
}

// Every call waits without libdbus's own time limit, so that the loss of
// the connection and our deadline are the only other ends of a wait.
asio::awaitable<Result<DbusMessage>> DbusAsyncConnection::call(DbusMessage request,
                                                               std::optional<Deadline> deadline) {
  DBusPendingCall* raw_pending = nullptr;
  if (!dbus_connection_send_with_reply(raw(), request.get(), &raw_pending, DBUS_TIMEOUT_INFINITE)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  // On a dead connection libdbus says yes but hands out no pending call.
  if (raw_pending == nullptr) co_return disconnected();
  DbusPendingCall pending = DbusPendingCall::adopt(raw_pending);
  const auto wait = std::make_shared<CallWait>();
  asio::steady_timer limit{loop_};
  if (deadline) {
    limit.expires_at(*deadline);
    limit.async_wait([weak = std::weak_ptr<CallWait>{wait}](const asio::error_code& ec) {
      const auto call = weak.lock();
      if (ec || !call) return;
      call->expired = true;
      call->wake();
    });
  }
  {
    const WaitingCall waiting{waiting_, ++next_wait_, [wait] { wait->wake(); }};
    co_await pending.async_wait_completed(asio::use_awaitable, wait->armed);
  }
  if (!pending.completed()) {
    // A reply that still comes is dropped by libdbus.
    dbus_pending_call_cancel(pending.get());
    if (wait->expired && !lost()) co_return Error{std::string{kCallTimedOut}};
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
