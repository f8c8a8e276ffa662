// The wire form of one event-feed entry: the addItem call with its a{sv}
// dictionary of all ten keys (eleven with "url"). Pure; fails only for lack of memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "feed/item.h"
#include "lib/dbus/message.h"

namespace vandrell {

inline constexpr const char* kEventFeedService = "com.nokia.home.EventFeed";
inline constexpr const char* kEventFeedPath = "/eventfeed";
inline constexpr const char* kEventFeedInterface = "com.nokia.home.EventFeed";
inline constexpr const char* kEventFeedMethod = "addItem";
inline constexpr const char* kEventFeedRemoveMethod = "removeItem";

// `text` as a D-Bus string can carry it: invalid UTF-8 replaced by U+FFFD
// (libdbus would abort the process) and every NUL dropped (it would cut
// the string short).
std::string dbus_text(std::string_view text);

Result<DbusMessage> add_item_message(const FeedItem& item, std::string_view source_name,
                                     std::string_view source_display_name);

// removeItem(x) for the feed's item number `feed_id`.
Result<DbusMessage> remove_item_message(std::int64_t feed_id);

}  // namespace vandrell
