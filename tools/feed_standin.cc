// vandrell-feed-standin: a stand-in for the phone's event-feed service, for
// tests, the demo and developers without a phone. It owns
// com.nokia.home.EventFeed on a bus, serves addItem(a{sv}) -> x and
// removeItem(x) on /eventfeed, prints every call readably, appends it as
// one JSON line to the --log file ({"reply", "item", "types"} for an item,
// with exactly the keys that arrived, so "url" only with a link;
// {"removeItem": x} for a removal), and answers as told. On SIGUSR1 it
// broadcasts refreshRequested, as the home screen does when the user taps
// Refresh in the Events view, and prints "Aktualisieren gesendet"; on
// SIGUSR2 it sends the same signal to org.quorlin.Vandrell alone, which is
// not the button, and prints "Aktualisieren gesendet an {}". Prints
// "bereit" once it owns the name; ends when the bus goes away or on SIGTERM.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "base/json.h"
#include "base/runtime.h"
#include "feed/bus_calls.h"
#include "feed/feed.h"
#include "feed/item_message.h"
#include "lib/dbus/dict.h"
#include "lib/dbus/message.h"
#include "variant_json.h"

namespace vandrell {
namespace {

constexpr const char* kUsage =
    "vandrell-feed-standin [--address ADRESSE] [--log DATEI] [--reply N | --error NAME |\n"
    "                      --wrong-signature | --empty-reply | --no-reply]\n"
    "                      [--remove-error NAME | --remove-no-reply]\n";

struct Options {
  std::optional<std::string> address;
  std::optional<std::string> log;
  std::optional<std::optional<std::int64_t>> reply;
  std::optional<std::string> error;
  std::optional<std::string> remove_error;
  bool wrong_signature = false;
  bool empty_reply = false;
  bool no_reply = false;
  bool remove_no_reply = false;
};

std::optional<std::int64_t> parse_number(const std::string& text) {
  std::int64_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc{} || end != text.data() + text.size()) return {};
  return number;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--address" && has_value)
      options.address = args[++i];
    else if (a == "--log" && has_value)
      options.log = args[++i];
    else if (a == "--reply" && has_value)
      options.reply = parse_number(args[++i]);
    else if (a == "--error" && has_value)
      options.error = args[++i];
    else if (a == "--remove-error" && has_value)
      options.remove_error = args[++i];
    else if (a == "--wrong-signature")
      options.wrong_signature = true;
    else if (a == "--empty-reply")
      options.empty_reply = true;
    else if (a == "--no-reply")
      options.no_reply = true;
    else if (a == "--remove-no-reply")
      options.remove_no_reply = true;
    else
      return {};
  }
  if (options.reply && !*options.reply) return {};
  for (const auto& name : {options.error, options.remove_error}) {
    if (name && !dbus_validate_error_name(name->c_str(), nullptr)) return {};
  }
  return options;
}

// The item's keys with their values and their variant signatures.
struct Received {
  Json values = Json::object();
  Json types = Json::object();
};

Received read_item(DBusMessage* call) {
  Received item;
  read_dict(call, [&item](std::string_view name, DBusMessageIter* value) {
    const std::string key{name};
    char* signature = dbus_message_iter_get_signature(value);
    item.types[key] = signature != nullptr ? signature : "";
    dbus_free(signature);
    item.values[key] = value_of(value, 0);
  });
  return item;
}

class Standin {
 public:
  explicit Standin(Options options) : options_(std::move(options)) {}

  // Logs the item, then answers it as the options say.
  DBusHandlerResult handle(DBusConnection* connection, DBusMessage* call) {
    if (dbus_message_is_method_call(call, kEventFeedInterface, kEventFeedRemoveMethod)) {
      return remove(connection, call);
    }
    if (!dbus_message_is_method_call(call, kEventFeedInterface, kEventFeedMethod)) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (std::string{dbus_message_get_signature(call)} != "a{sv}") {
      send(connection, DbusMessage::error_reply(call, DBUS_ERROR_INVALID_ARGS, "a{sv} erwartet"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    const std::int64_t number = options_.reply ? **options_.reply : ++count_;
    show(call, number);
    if (options_.no_reply) return DBUS_HANDLER_RESULT_HANDLED;
    send(connection, answer(call, number));
    return DBUS_HANDLER_RESULT_HANDLED;
  }

 private:
  // Logs the removal, then answers with an empty return or the chosen error.
  DBusHandlerResult remove(DBusConnection* connection, DBusMessage* call) {
    dbus_int64_t id = 0;
    if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT64, &id, DBUS_TYPE_INVALID)) {
      send(connection, DbusMessage::error_reply(call, DBUS_ERROR_INVALID_ARGS, "x erwartet"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    std::cout << "removeItem " << id << std::endl;
    append_log(Json{{"removeItem", static_cast<std::int64_t>(id)}});
    if (options_.no_reply || options_.remove_no_reply) return DBUS_HANDLER_RESULT_HANDLED;
    if (options_.remove_error) {
      send(connection,
           DbusMessage::error_reply(call, *options_.remove_error, "vom Platzhalter abgelehnt"));
    } else {
      send(connection, DbusMessage::method_return(call));
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  void append_log(const Json& line) const {
    if (!options_.log) return;
    std::ofstream(*options_.log, std::ios::app) << compact_json(line) << "\n" << std::flush;
  }

  Result<DbusMessage> answer(DBusMessage* call, std::int64_t number) const {
    if (options_.error)
      return DbusMessage::error_reply(call, *options_.error, "vom Platzhalter abgelehnt");
    Result<DbusMessage> reply = DbusMessage::method_return(call);
    if (!reply || options_.empty_reply) return reply;
    const dbus_int64_t wide = number;
    const dbus_int32_t narrow = static_cast<dbus_int32_t>(number);
    const bool ok =
        options_.wrong_signature
            ? dbus_message_append_args(reply->get(), DBUS_TYPE_INT32, &narrow, DBUS_TYPE_INVALID)
            : dbus_message_append_args(reply->get(), DBUS_TYPE_INT64, &wide, DBUS_TYPE_INVALID);
    if (!ok) return Error{"kein Speicher"};
    return reply;
  }

  static void send(DBusConnection* connection, Result<DbusMessage> reply) {
    if (!reply) {
      std::cerr << "Antwort nicht gebaut: " << error_chain(reply.error()) << "\n";
      return;
    }
    dbus_connection_send(connection, reply->get(), nullptr);
  }

  void show(DBusMessage* call, std::int64_t number) const {
    const Received item = read_item(call);
    const char* sender = dbus_message_get_sender(call);
    std::cout << "addItem #" << number << " von " << (sender != nullptr ? sender : "?") << "\n";
    for (const auto& [key, value] : item.values.items()) {
      std::cout << "  " << key << " (" << item.types[key].get<std::string>()
                << "): " << compact_json(value) << "\n";
    }
    std::cout << std::flush;
    append_log(Json{{"reply", number}, {"item", item.values}, {"types", item.types}});
  }

  Options options_;
  std::int64_t count_ = 0;
};

// The Refresh button's signal, sent when the bus has it; broadcast, or
// only to `destination`.
void press_refresh(DBusConnection* connection, const char* destination) {
  const std::string member{kRefreshSignal};
  DbusMessage signal = DbusMessage::adopt(
      dbus_message_new_signal(kEventFeedPath, kEventFeedInterface, member.c_str()));
  if (signal.get() == nullptr ||
      (destination != nullptr && !dbus_message_set_destination(signal.get(), destination)) ||
      !dbus_connection_send(connection, signal.get(), nullptr)) {
    std::cerr << "kein Speicher\n";
    return;
  }
  dbus_connection_flush(connection);
  std::cout << "Aktualisieren gesendet";
  if (destination != nullptr) std::cout << " an " << destination;
  std::cout << std::endl;
}

// Each SIGUSR1 presses Refresh once; each SIGUSR2 sends its signal to the
// daemon alone.
void on_signals(asio::signal_set& signals, DBusConnection* connection) {
  signals.async_wait([&signals, connection](const asio::error_code& ec, int number) {
    if (ec) return;
    const std::string daemon{kBusName};
    press_refresh(connection, number == SIGUSR2 ? daemon.c_str() : nullptr);
    on_signals(signals, connection);
  });
}

DBusHandlerResult on_message(DBusConnection* connection, DBusMessage* message,
                             void* data) noexcept {
  try {
    return static_cast<Standin*>(data)->handle(connection, message);
  } catch (...) {
    return DBUS_HANDLER_RESULT_NEED_MEMORY;
  }
}

asio::awaitable<int> serve(asio::io_context& loop, Options options) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  std::optional<Result<BusConnection>> connected;
  if (options.address)
    connected.emplace(co_await connect_bus(loop, *options.address));
  else
    connected.emplace(co_await connect_session_bus(loop));
  Result<BusConnection>& bus = *connected;
  if (!bus) {
    std::cerr << "kein Bus: " << error_chain(bus.error()) << "\n";
    co_return 1;
  }
  Standin standin{options};
  DBusConnection* raw = connection_of(*bus).raw();
  const DBusObjectPathVTable vtable{nullptr, on_message, nullptr, nullptr, nullptr, nullptr};
  if (!dbus_connection_register_object_path(raw, kEventFeedPath, &vtable, &standin)) {
    std::cerr << "kein Speicher\n";
    co_return 1;
  }
  const Result<std::uint32_t> owner =
      co_await request_name(*bus, kEventFeedService, DBUS_NAME_FLAG_DO_NOT_QUEUE);
  if (!owner || *owner != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    std::cerr << "Name " << kEventFeedService << " nicht bekommen: "
              << (owner ? std::to_string(*owner) : error_chain(owner.error())) << "\n";
    co_return 1;
  }
  asio::signal_set refresh_button{loop, SIGUSR1, SIGUSR2};
  on_signals(refresh_button, raw);
  std::cout << "bereit " << dbus_bus_get_unique_name(raw) << std::endl;
  co_await wait_bus_lost(*bus);
  refresh_button.cancel();
  dbus_connection_unregister_object_path(raw, kEventFeedPath);
  std::cout << "Bus weg, Ende" << std::endl;
  co_return 0;
}

}  // namespace
}  // namespace vandrell

int main(int argc, char** argv) {
  const std::optional<vandrell::Options> options = vandrell::parse_options(argc, argv);
  if (!options) {
    std::fputs(vandrell::kUsage, stderr);
    return 2;
  }
  asio::io_context loop{1};
  return vandrell::run_to_completion(loop, vandrell::serve(loop, *options)).value_or(1);
}
