/*
 * Runs libdbus method calls as coroutines on the asio loop. attach() ties a connection to the loop
 * through DbusLoopGlue and a message filter; call() sends a request and sleeps until its pending
 * call completes or the filter reports a disconnect. The two meet in waiting_, a map of wake-up
 * functions with one entry per sleeping call. request_name and add_match build on call() for
 * requests to the bus daemon.
 */
#include "feed/bus_core.h"

#include <asio/use_awaitable.hpp>

#include "lib/dbus/error.h"
#include "lib/dbus/pending_call.h"

namespace vandrell {
namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// libdbus's own wording for a send on a connection that is gone.
Error disconnected() {
  return Error{"org.freedesktop.DBus.Error.Disconnected: Connection is closed"};
}

DBusHandlerResult on_filter(DBusConnection*, DBusMessage* message, void* data) noexcept {
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    // libdbus is C code and calls this filter, so no exception may leave it; with noexcept one
    // would end the program.
    try {
      static_cast<BusConnectionCore*>(data)->on_disconnected();
    } catch (...) {
      // Out of memory while posting the wake-ups; nothing else to do here.
    }
  }
  // Even Disconnected is passed on, so that other filters and handlers still see it.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Keeps a waiting call in the core's list for the scope of the wait.
class WaitingCall {
 public:
  WaitingCall(std::map<std::uint64_t, std::function<void()>>& list, std::uint64_t id,
              std::function<void()> wake)
      : list_(list), id_(id) {
    list_.emplace(id, std::move(wake));
  }
  // Runs on a normal end, on an exception and when a suspended coroutine is destroyed, so no
  // wake-up stays behind that points into a dead frame.
  ~WaitingCall() { list_.erase(id_); }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

 private:
  // This is the core's own map, so the core must outlive the calls suspended on it.
  std::map<std::uint64_t, std::function<void()>>& list_;
  std::uint64_t id_;
};

}  // namespace

Result<std::shared_ptr<BusConnectionCore>> BusConnectionCore::attach(asio::io_context& loop,
                                                                     DbusConnection connection) {
  // The core exists before the glue and the filter because both need its connection. If a later
  // step fails, dropping the core undoes just what was done.
  auto core = std::make_shared<BusConnectionCore>(Key{}, loop, std::move(connection));
  Result<std::shared_ptr<DbusLoopGlue>> glue = DbusLoopGlue::attach(loop, core->raw());
  if (!glue) return glue.error();
  core->glue_ = std::move(*glue);
  core->filter_added_ = dbus_connection_add_filter(core->raw(), on_filter, core.get(), nullptr);
  if (!core->filter_added_) return Error{"kein Speicher fuer den D-Bus-Filter"};
  return core;
}

BusConnectionCore::BusConnectionCore(Key, asio::io_context& loop, DbusConnection connection)
    : loop_(loop), connection_(std::move(connection)) {}

// Either step may be missing when attach() gave up halfway. The filter holds a bare pointer to
// this core, and removing it takes the same function and data pointer as adding it.
BusConnectionCore::~BusConnectionCore() {
  if (filter_added_) dbus_connection_remove_filter(raw(), on_filter, this);
  if (glue_) glue_->detach();
}

// libdbus completes a call that waits without a time limit only by its
// reply: when the connection breaks, it drops the call without notifying
// it. Wake every waiting call; each finds its call not completed.
void BusConnectionCore::on_disconnected() {
  // wake() must not resume a call inside this loop: the resumed call would erase its entry from
  // the map being walked.
  for (const auto& [id, wake] : waiting_) wake();
}

asio::awaitable<Result<DbusMessage>> BusConnectionCore::call(DbusMessage request, int timeout_ms) {
  DBusPendingCall* raw_pending = nullptr;
  if (!dbus_connection_send_with_reply(raw(), request.get(), &raw_pending, timeout_ms)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  // On a dead connection libdbus says yes but hands out no pending call.
  if (raw_pending == nullptr) co_return disconnected();
  DbusPendingCall pending = DbusPendingCall::adopt(raw_pending);
  WaitBase* wait = nullptr;
  {
    // The increment gives each call its own key, so calls that wait at the same time do not
    // displace each other. The lambda captures wait by reference because it is still null here; a
    // copy would stay null.
    const WaitingCall waiting{waiting_, ++next_wait_, [&wait] {
                                if (wait != nullptr) wait->complete();
                              }};
    co_await pending.async_wait_completed(asio::use_awaitable, wait);
  }
  // Waking up does not prove that a reply came: on_disconnected() wakes the call too. The pending
  // call is then cancelled, as nobody will collect its reply.
  if (!pending.completed()) {
    dbus_pending_call_cancel(pending.get());
    co_return Error{
        "org.freedesktop.DBus.Error.Disconnected: Connection was disconnected before a reply was "
        "received"};
  }
  DbusMessage reply = pending.steal_reply();
  if (reply.get() == nullptr) co_return disconnected();
  // Error replies become an Error here, including the NoReply that libdbus itself makes up when
  // timeout_ms runs out.
  if (reply.type() == DBUS_MESSAGE_TYPE_ERROR) co_return error_of_reply(reply.get());
  co_return reply;
}

Result<DbusMessage> bus_method_call(const std::string& member) {
  // The bus uses one string both as its service name and as its interface, so kBusService is
  // passed twice.
  return DbusMessage::method_call(kBusService, kBusPath, kBusService, member);
}

asio::awaitable<Result<std::uint32_t>> request_name(BusConnection& bus, const std::string& name,
                                                    std::uint32_t flags) {
  Result<DbusMessage> request = bus_method_call("RequestName");
  if (!request) co_return request.error();
  const char* name_arg = name.c_str();
  const dbus_uint32_t flags_arg = flags;
  if (!dbus_validate_bus_name(name_arg, nullptr)) co_return Error{"ungueltiger Bus-Name " + name};
  if (!dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &name_arg, DBUS_TYPE_UINT32,
                                &flags_arg, DBUS_TYPE_INVALID)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  Result<DbusMessage> reply = co_await bus.core().call(std::move(*request));
  if (!reply) co_return reply.error();
  Result<std::uint32_t> answer = single_uint32(*reply);
  if (!answer) co_return answer.error();
  // 0 or 5 is an error, while 2 or 3 is returned as a value although the name was not obtained.
  if (*answer < 1 || *answer > 4) {
    co_return Error{"RequestName: unbekannte Antwort " + std::to_string(*answer)};
  }
  co_return *answer;
}

asio::awaitable<Status> add_match(BusConnection& bus, const std::string& rule) {
  Result<DbusMessage> request = bus_method_call("AddMatch");
  if (!request) co_return request.error();
  const char* rule_arg = rule.c_str();
  if (!dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &rule_arg, DBUS_TYPE_INVALID)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  Result<DbusMessage> reply = co_await bus.core().call(std::move(*request));
  // A plain method return is enough; its content is not looked at.
  if (!reply) co_return reply.error();
  co_return Ok{};
}

}  // namespace vandrell
