// The wire form of one event-feed entry: the addItem call with its a{sv}
// dictionary of ten keys, nine when the item has no link ("url" is sent
// only with one, as the phone's own API does; "action" never: the feed
// reads it as a remote action, and a web link there opens nothing). The
// whole call is bounded, so that a bus with a small message limit never
// refuses it (the bus drops the sender of a message above its limit).
// Pure but for the clock; fails only for lack of memory.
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

// The most bytes of a whole addItem call, and of the texts that have a
// bound of their own: a longer title or footer is cut with "…", a longer
// timestamp gives way to the current time, a longer link is left out.
inline constexpr std::size_t kItemMessageMax = 60 * 1024;
inline constexpr std::size_t kItemTitleMax = 1024;
inline constexpr std::size_t kItemFooterMax = 256;
inline constexpr std::size_t kItemTimestampMax = 64;
inline constexpr std::size_t kItemUrlMax = 2048;
// The most scalar values of the icon, each picture path and the source
// names, a closing "…" included; and the most pictures the feed shows.
inline constexpr std::size_t kItemTextMax = 8000;
inline constexpr std::size_t kItemImagesMax = 3;

// The addItem call for `item`, each text made fit for D-Bus and held to
// its bound and the picture list to its first kItemImagesMax paths. The
// body gets what remains of kItemMessageMax after the rest of the call,
// cut at a scalar boundary with "…"; only when the call is still too large
// with an empty body are pictures dropped from the end.
Result<DbusMessage> add_item_message(const FeedItem& item, std::string_view source_name,
                                     std::string_view source_display_name);

// removeItem(x) for the feed's item number `feed_id`.
Result<DbusMessage> remove_item_message(std::int64_t feed_id);

}  // namespace vandrell
