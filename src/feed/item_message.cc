#include "feed/item_message.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/bounded_text.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "lib/dbus/dict.h"

namespace vandrell {
namespace {

// The item's values as they go on the wire: each text fit for D-Bus and
// within its own bound; the body not yet cut to what the call leaves it.
struct WireItem {
  FeedItem item;
  std::string source_name;
  std::string source_display_name;
};

std::string bounded_text(std::string_view text) {
  return cut_to_scalars(dbus_text(text), kItemTextMax);
}

WireItem wire_item(const FeedItem& item, std::string_view source_name,
                   std::string_view source_display_name) {
  FeedItem fit{
      .icon = bounded_text(item.icon),
      .title = cut_to_bytes(dbus_text(item.title), kItemTitleMax),
      .body = dbus_text(item.body),
      .image_list = {},
      .timestamp = dbus_text(item.timestamp),
      .footer = cut_to_bytes(dbus_text(item.footer), kItemFooterMax),
      .video = item.video,
      .url = dbus_text(item.url),
  };
  // A cut time or link would be a wrong one.
  if (fit.timestamp.size() > kItemTimestampMax) fit.timestamp = feed_time_now();
  if (fit.url.size() > kItemUrlMax) fit.url.clear();
  const std::size_t images = std::min(item.image_list.size(), kItemImagesMax);
  for (std::size_t i = 0; i < images; ++i)
    fit.image_list.push_back(bounded_text(item.image_list[i]));
  return WireItem{std::move(fit), bounded_text(source_name), bounded_text(source_display_name)};
}

// The addItem call with `body` and the first `images` pictures of `wire`.
Result<DbusMessage> item_message(const WireItem& wire, const std::string& body,
                                 std::size_t images) {
  Result<DbusMessage> message = DbusMessage::method_call(kEventFeedService, kEventFeedPath,
                                                         kEventFeedInterface, kEventFeedMethod);
  if (!message) return message;
  const FeedItem& item = wire.item;
  DictWriter dict{message->get()};
  dict.text("icon", item.icon);
  dict.text("title", item.title);
  dict.text("body", body);
  dict.texts("imageList", std::span<const std::string>{item.image_list}.first(images));
  dict.text("timestamp", item.timestamp);
  dict.text("footer", item.footer);
  dict.boolean("video", item.video);
  if (!item.url.empty()) dict.text("url", item.url);
  dict.text("sourceName", wire.source_name);
  dict.text("sourceDisplayName", wire.source_display_name);
  if (!dict.finish()) return Error{"kein Speicher fuer die D-Bus-Nachricht"};
  return message;
}

// A string's bytes move the entries after it by up to seven bytes of
// padding more.
constexpr std::size_t kPaddingSlack = 7;

// `body` within the `room` bytes the rest of the call leaves it.
std::string fitted_body(const std::string& body, std::size_t room) {
  if (body.size() + kPaddingSlack <= room) return body;
  // The shortest cut text is the "…" alone.
  if (room < kPaddingSlack + 3) return {};
  return cut_to_bytes(body, room - kPaddingSlack);
}

}  // namespace

std::string dbus_text(std::string_view text) {
  std::string clean = replace_noncharacters(to_valid_utf8(text));
  std::erase(clean, '\0');
  return clean;
}

Result<DbusMessage> add_item_message(const FeedItem& item, std::string_view source_name,
                                     std::string_view source_display_name) {
  const WireItem wire = wire_item(item, source_name, source_display_name);
  std::size_t images = wire.item.image_list.size();
  for (;;) {
    Result<DbusMessage> bare = item_message(wire, std::string{}, images);
    if (!bare) return bare;
    const Result<std::size_t> size = wire_size(*bare);
    if (!size) return size.error();
    if (*size <= kItemMessageMax) {
      return item_message(wire, fitted_body(wire.item.body, kItemMessageMax - *size), images);
    }
    // Only the icon and the source names are left: they have bounds of
    // their own far below the call's.
    if (images == 0) return bare;
    --images;
  }
}

Result<DbusMessage> remove_item_message(std::int64_t feed_id) {
  Result<DbusMessage> message = DbusMessage::method_call(
      kEventFeedService, kEventFeedPath, kEventFeedInterface, kEventFeedRemoveMethod);
  if (!message) return message;
  const dbus_int64_t id = feed_id;
  if (!dbus_message_append_args(message->get(), DBUS_TYPE_INT64, &id, DBUS_TYPE_INVALID)) {
    return Error{"kein Speicher fuer die D-Bus-Nachricht"};
  }
  return message;
}

}  // namespace vandrell
