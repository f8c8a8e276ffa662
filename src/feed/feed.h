// The event-feed bridge: finding and connecting to the session bus, the
// single-instance claim of "org.quorlin.Vandrell", and addItem calls to the
// phone's event feed (com.nokia.home.EventFeed). libdbus is driven by the
// Asio loop; every call is asynchronous and waits without a time limit.
// Everything runs on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The one authenticated session-bus connection (Hello done); a shared
// handle. Never re-connected: once the bus drops it, calls on it fail.
class BusConnection {
 public:
  explicit BusConnection(std::shared_ptr<DbusAsyncConnection> connection)
      : connection_(std::move(connection)) {}

 private:
  friend DbusAsyncConnection& connection_of(const BusConnection& bus);
  std::shared_ptr<DbusAsyncConnection> connection_;
};

// Connects to the session bus found by session_bus_address; fails with
// exactly kNoSessionBus when there is no address.
asio::awaitable<Result<BusConnection>> connect_session_bus(
    asio::io_context& loop, const std::filesystem::path& address_file = kSessionBusAddressFile);

// Connects to the bus at `address` (tests, and the step above).
asio::awaitable<Result<BusConnection>> connect_bus(asio::io_context& loop, std::string address);

// RequestName's answer when the name is ours
// (DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER); any other answer means another
// instance holds it.
inline constexpr std::uint32_t kNameClaimed = 1;

// RequestName(kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE): kNameClaimed, or
// another of the bus's answers 2 to 4 when the name is not obtained.
asio::awaitable<Result<std::uint32_t>> claim_bus_name(BusConnection& bus);

// The handle through which items go to the event feed; sends nothing.
class FeedProxy {
 public:
  explicit FeedProxy(BusConnection bus) : bus_(std::move(bus)) {}
  BusConnection& bus() { return bus_; }

 private:
  BusConnection bus_;
};

asio::awaitable<Result<FeedProxy>> open_event_feed(BusConnection bus);

// One addItem call with all ten keys (and "url" when asked); yields the service's item number.
asio::awaitable<Result<std::int64_t>> add_feed_item(FeedProxy& proxy, const FeedItem& item,
                                                    std::string_view source_name,
                                                    std::string_view source_display_name);

// How long a removeItem call may wait for its answer.
inline constexpr std::chrono::milliseconds kRemoveTimeout{60'000};

// One removeItem(feed_id) call; any method return is success. An error
// reply, or no answer within `timeout`, is an error.
asio::awaitable<Status> remove_feed_item(FeedProxy& proxy, std::int64_t feed_id,
                                         std::chrono::milliseconds timeout = kRemoveTimeout);

}  // namespace vandrell
