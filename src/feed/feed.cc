/*
 * Opens the session bus connection, claims the program's name on it and exchanges calls and the
 * Refresh signal with the event feed. connect_bus makes the BusConnection that the other
 * operations work on. Operations that wait for replies fix one deadline at their start, so the
 * calls within one share its time. Refresh takes two parts: subscribe_refresh has the bus deliver
 * the signal, and a RefreshWatch picks it out of what arrives.
 */
#include "feed/feed.h"

#include <utility>

#include <asio/post.hpp>

#include "feed/bus_address.h"
#include "feed/bus_calls.h"
#include "feed/item_message.h"

namespace vandrell {

// feed.h writes this answer as a plain 1; the build stops if libdbus's constant differs.
static_assert(kNameClaimed == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

namespace {

DbusAsyncConnection::Deadline after(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// Subscriptions to the bus's signals about our name. Nothing reads them;
// they are what a name owner on the phone is expected to hold.
std::string name_signal_rule(std::string_view member) {
  // arg0 limits the rule to signals whose first argument is our own name, so changes to other
  // names do not match.
  return "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='" +
         std::string{member} + "',arg0='" + std::string{kBusName} + "'";
}

// The Refresh signal from whoever owns the event feed's name.
std::string refresh_rule() {
  return std::string{"type='signal',sender='"} + kEventFeedService + "',path='" + kEventFeedPath +
         "',interface='" + kEventFeedInterface + "',member='" + std::string{kRefreshSignal} + "'";
}

// The handler sees signals from other subscriptions too, so the rule's path, interface and member
// are tested again. A signal with a destination was sent to one connection and is no broadcast.
bool is_refresh(DBusMessage* signal) {
  return dbus_message_get_destination(signal) == nullptr &&
         dbus_message_has_path(signal, kEventFeedPath) &&
         dbus_message_is_signal(signal, kEventFeedInterface, std::string{kRefreshSignal}.c_str());
}

}  // namespace

asio::awaitable<Status> subscribe_refresh(BusConnection& bus) {
  const auto deadline = after(bus.limits().claim);
  const std::string rule = refresh_rule();
  co_return co_await add_match(bus, rule, deadline);
}

// Holds the connection only weakly, so a watch does not keep it alive. weak_from_this() needs a
// connection owned by a shared_ptr, as a BusConnection's is.
RefreshWatch::RefreshWatch(BusConnection& bus, std::function<void()> on_refresh)
    : connection_(connection_of(bus).weak_from_this()),
      on_refresh_(std::make_shared<std::function<void()>>(std::move(on_refresh))) {
  DbusAsyncConnection& connection = connection_of(bus);
  handler_ = connection.add_signal_handler(
      [&loop = connection.loop(), weak = std::weak_ptr{on_refresh_}](DBusMessage* signal) {
        if (!is_refresh(signal)) return;
        asio::post(loop, [weak] {
          // The lock keeps the function alive while it runs, so on_refresh may destroy its own
          // watch.
          if (const auto call = weak.lock()) (*call)();
        });
      });
}

RefreshWatch::RefreshWatch(RefreshWatch&& other) noexcept
    : connection_(std::move(other.connection_)),
      handler_(std::exchange(other.handler_, 0)),
      on_refresh_(std::move(other.on_refresh_)) {}

RefreshWatch::~RefreshWatch() {
  if (handler_ == 0) return;
  // When the connection is already gone there is nothing left to unregister from.
  if (const auto connection = connection_.lock()) connection->remove_signal_handler(handler_);
}

asio::awaitable<Result<BusConnection>> connect_session_bus(
    asio::io_context& loop, const std::filesystem::path& address_file, BusLimits limits) {
  std::optional<std::string> address = session_bus_address(address_file);
  if (!address) co_return Error{std::string{kNoSessionBus}};
  co_return co_await connect_bus(loop, std::move(*address), limits);
}

// The socket connect inside open_private blocks the loop (for tcp: with
// the name lookup); on the phone the bus is a local Unix socket and that
// connect returns at once. The authentication and Hello run on the loop
// like every other exchange, and the connect limit bounds them both: the
// Hello is sent at once and waits for the authentication.
asio::awaitable<Result<BusConnection>> connect_bus(asio::io_context& loop, std::string address,
                                                   BusLimits limits) {
  // Has to come before open_private, which already acts on the address.
  if (Status allowed = check_bus_address(address); !allowed) co_return allowed.error();
  Result<DbusConnection> connection = DbusConnection::open_private(address);
  if (!connection) co_return connection.error();
  Result<std::shared_ptr<DbusAsyncConnection>> core =
      DbusAsyncConnection::attach(loop, std::move(*connection));
  if (!core) co_return core.error();
  // Taken after open_private, so time spent in the blocking socket connect does not count against
  // the limit.
  const auto deadline = after(limits.connect);
  Result<std::string> unique_name = co_await say_hello(**core, deadline);
  // Tested before the authentication check: a Hello that times out during authentication also
  // leaves the connection unauthenticated, and would be reported as refused.
  if (!unique_name && timed_out(unique_name.error())) co_return unique_name.error();
  if (!unique_name && !dbus_connection_get_is_authenticated((*core)->raw())) {
    // The Hello only failed because the connection never got past SASL.
    co_return Error{std::string{DBUS_ERROR_AUTH_FAILED} +
                    ": the bus refused the authentication or closed the connection during it"};
  }
  if (!unique_name) co_return unique_name.error();
  // Hello was sent as an ordinary call and not through dbus_bus_register, so libdbus has to be
  // told the unique name by hand.
  if (!dbus_bus_set_unique_name((*core)->raw(), unique_name->c_str())) {
    co_return Error{"kein Speicher fuer den eindeutigen Bus-Namen"};
  }
  co_return BusConnection{std::move(*core), limits};
}

bool bus_lost(const BusConnection& bus) {
  return connection_of(bus).lost();
}

// Takes the handle by value: the coroutine's own copy keeps the connection alive while it waits,
// even if the caller drops theirs.
asio::awaitable<void> wait_bus_lost(BusConnection bus) {
  co_await connection_of(bus).wait_lost();
}

asio::awaitable<Result<std::uint32_t>> claim_bus_name(BusConnection& bus) {
  // One deadline covers three calls: if the two subscriptions take 20 of 30 seconds, RequestName
  // has 10 left. A failed subscription ends the claim before the name is requested.
  const auto deadline = after(bus.limits().claim);
  for (const std::string_view member : {"NameAcquired", "NameLost"}) {
    Status subscribed = co_await add_match(bus, name_signal_rule(member), deadline);
    if (!subscribed) co_return subscribed.error();
  }
  std::string name{kBusName};
  // Without queueing, a name held by another program gives answer 3 at once instead of a place in
  // line (2).
  co_return co_await request_name(bus, std::move(name), DBUS_NAME_FLAG_DO_NOT_QUEUE, deadline);
}

// Only asks about the name and does not claim it, so a running daemon is not disturbed.
asio::awaitable<Result<bool>> daemon_on_bus(BusConnection& bus) {
  const auto deadline = after(bus.limits().claim);
  Result<DbusMessage> request = bus_method_call("NameHasOwner");
  if (!request) co_return request.error();
  const std::string name{kBusName};
  const char* name_arg = name.c_str();
  if (!dbus_message_append_args(request->get(), DBUS_TYPE_STRING, &name_arg, DBUS_TYPE_INVALID)) {
    co_return Error{"kein Speicher fuer den D-Bus-Aufruf"};
  }
  Result<DbusMessage> reply = co_await connection_of(bus).call(std::move(*request), deadline);
  if (!reply) co_return reply.error();
  co_return single_bool(*reply);
}

asio::awaitable<Result<FeedProxy>> open_event_feed(BusConnection bus) {
  co_return FeedProxy{std::move(bus)};
}

asio::awaitable<Result<std::int64_t>> add_feed_item(FeedProxy& proxy, const FeedItem& item,
                                                    std::string_view source_name,
                                                    std::string_view source_display_name) {
  Result<DbusMessage> call = add_item_message(item, source_name, source_display_name);
  if (!call) co_return call.error();
  // The clock starts once the message is built, so the limit covers just the exchange with the
  // feed.
  const auto deadline = after(proxy.bus().limits().add_item);
  Result<DbusMessage> reply = co_await connection_of(proxy.bus()).call(std::move(*call), deadline);
  if (!reply) co_return reply.error();
  co_return single_int64(*reply);
}

asio::awaitable<Status> remove_feed_item(FeedProxy& proxy, std::int64_t feed_id,
                                         std::chrono::milliseconds timeout) {
  Result<DbusMessage> call = remove_item_message(feed_id);
  if (!call) co_return call.error();
  // The limit comes from the caller, not from BusLimits. A caller whose removals share one budget
  // has to pass what is left of it each time.
  const auto deadline = after(timeout);
  Result<DbusMessage> reply = co_await connection_of(proxy.bus()).call(std::move(*call), deadline);
  if (!reply) co_return reply.error();
  co_return Ok{};
}

}  // namespace vandrell
