// The event-feed bridge: finding and connecting to the session bus, the
// single-instance claim of "org.quorlin.Vandrell", and addItem calls to the
// phone's event feed (com.nokia.home.EventFeed). libdbus is driven by the
// Asio loop; every call is asynchronous and has its time limit (BusLimits).
// A connection the bus has dropped stays dropped, and says so (bus_lost).
// Everything runs on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "base/error.h"
#include "feed/bus_address.h"
#include "feed/item.h"

namespace vandrell {

inline constexpr std::string_view kBusName = "org.quorlin.Vandrell";
inline constexpr std::string_view kNoSessionBus =
    "kein Sitzungsbus -- steht die Oberflaeche schon?";

class DbusAsyncConnection;

// How long the bus may keep us waiting. A limit that passes is the error
// "operation timed out". Tests make them short.
struct BusLimits {
  // Authentication and Hello together (the socket's connect is local).
  std::chrono::milliseconds connect{30'000};
  // The subscriptions and RequestName of claim_bus_name together.
  std::chrono::milliseconds claim{30'000};
  // One addItem's answer.
  std::chrono::milliseconds add_item{60'000};
  // The removeItem calls of one pass together, each at most kRemoveTimeout:
  // a feed that stops answering must not hold up the passes.
  std::chrono::milliseconds removals{5'000};
};

// The one authenticated session-bus connection (Hello done); a shared
// handle with the limits it was made with. Never re-connected: once the
// bus drops it, calls on it fail.
class BusConnection {
 public:
  BusConnection(std::shared_ptr<DbusAsyncConnection> connection, BusLimits limits)
      : connection_(std::move(connection)), limits_(limits) {}

  const BusLimits& limits() const { return limits_; }

 private:
  friend DbusAsyncConnection& connection_of(const BusConnection& bus);
  std::shared_ptr<DbusAsyncConnection> connection_;
  BusLimits limits_;
};

// Connects to the session bus found by session_bus_address; fails with
// exactly kNoSessionBus when there is no address.
asio::awaitable<Result<BusConnection>> connect_session_bus(
    asio::io_context& loop, const std::filesystem::path& address_file = kSessionBusAddressFile,
    BusLimits limits = {});

// Connects to the bus at `address` (tests, and the step above).
asio::awaitable<Result<BusConnection>> connect_bus(asio::io_context& loop, std::string address,
                                                   BusLimits limits = {});

// Whether the bus has dropped the connection; from then on every call on
// it fails at once, and the names it held are free.
bool bus_lost(const BusConnection& bus);

// Completes once the bus has dropped the connection (at once when it
// has), noticed as soon as the loop sees the socket end. Cancelling the
// wait completes it too.
asio::awaitable<void> wait_bus_lost(BusConnection bus);

// RequestName's answer when the name is ours
// (DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER); any other answer means another
// instance holds it.
inline constexpr std::uint32_t kNameClaimed = 1;

// RequestName(kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE): kNameClaimed, or
// another of the bus's answers 2 to 4 when the name is not obtained.
// Bounded by the connection's claim limit.
asio::awaitable<Result<std::uint32_t>> claim_bus_name(BusConnection& bus);

// Whether a program owns kBusName (NameHasOwner): whether a daemon runs
// on this bus. Bounded by the connection's claim limit.
asio::awaitable<Result<bool>> daemon_on_bus(BusConnection& bus);

// The Refresh button of the Events view: the home screen broadcasts the
// signal refreshRequested (no arguments) on /eventfeed, interface
// com.nokia.home.EventFeed.
inline constexpr std::string_view kRefreshSignal = "refreshRequested";

// Asks the bus for that signal from the owner of com.nokia.home.EventFeed
// (AddMatch), bounded by the connection's claim limit.
asio::awaitable<Status> subscribe_refresh(BusConnection& bus);

// While it lives, `on_refresh` runs on the loop (posted, never inside
// libdbus's dispatch) for every broadcast signal (no destination) with
// that path, interface and member; other signals pass by. Move-only.
class RefreshWatch {
 public:
  RefreshWatch(BusConnection& bus, std::function<void()> on_refresh);
  ~RefreshWatch();
  RefreshWatch(RefreshWatch&& other) noexcept;
  RefreshWatch& operator=(RefreshWatch&&) = delete;
  RefreshWatch(const RefreshWatch&) = delete;
  RefreshWatch& operator=(const RefreshWatch&) = delete;

 private:
  std::weak_ptr<DbusAsyncConnection> connection_;
  std::uint64_t handler_ = 0;
  // Shared with the posted calls, which find it gone once the watch is.
  std::shared_ptr<std::function<void()>> on_refresh_;
};

// The handle through which items go to the event feed; sends nothing.
class FeedProxy {
 public:
  explicit FeedProxy(BusConnection bus) : bus_(std::move(bus)) {}
  BusConnection& bus() { return bus_; }

 private:
  BusConnection bus_;
};

asio::awaitable<Result<FeedProxy>> open_event_feed(BusConnection bus);

// One addItem call with all ten keys (and "url" when asked); yields the
// service's item number. Bounded by the connection's add_item limit.
asio::awaitable<Result<std::int64_t>> add_feed_item(FeedProxy& proxy, const FeedItem& item,
                                                    std::string_view source_name,
                                                    std::string_view source_display_name);

// How long one removeItem call may wait for its answer.
inline constexpr std::chrono::milliseconds kRemoveTimeout{60'000};

// One removeItem(feed_id) call; any method return is success. An error
// reply, or no answer within `timeout`, is an error.
asio::awaitable<Status> remove_feed_item(FeedProxy& proxy, std::int64_t feed_id,
                                         std::chrono::milliseconds timeout = kRemoveTimeout);

}  // namespace vandrell
