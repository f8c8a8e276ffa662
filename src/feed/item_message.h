// The wire form of one event-feed entry: the addItem call with its a{sv}
// dictionary of all ten keys (eleven with "url"). Pure; fails only for lack of memory.
#pragma once

#include <cstddef>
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
// (libdbus would abort the process), noncharacters too (older buses drop
// the sender for them), and every NUL dropped (it would cut the string
// short).
std::string dbus_text(std::string_view text);

// The most scalar values of one text of an item, a closing "…" included,
// and the most image paths an item carries.
inline constexpr std::size_t kItemTextMax = 8000;
inline constexpr std::size_t kItemImagesMax = 20;

// The addItem call for `item`, each text held to kItemTextMax and the image
// list to its first kItemImagesMax paths.
Result<DbusMessage> add_item_message(const FeedItem& item, std::string_view source_name,
                                     std::string_view source_display_name);

// removeItem(x) for the feed's item number `feed_id`.
Result<DbusMessage> remove_item_message(std::int64_t feed_id);

}  // namespace vandrell
