#include "feed/item_message.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/bounded_text.h"
#include "base/clock.h"
#include "base/utf8.h"

namespace vandrell {
namespace {

// Appends dictionary entries; after the first failure it appends nothing
// more and the open containers are abandoned, as libdbus requires.
class DictWriter {
 public:
  explicit DictWriter(DBusMessage* message) {
    dbus_message_iter_init_append(message, &args_);
    ok_ = dbus_message_iter_open_container(&args_, DBUS_TYPE_ARRAY, "{sv}", &dict_);
  }

  // `value` must be fit for D-Bus (dbus_text).
  void text(const char* key, const std::string& value) {
    const char* chars = value.c_str();
    entry(key, DBUS_TYPE_STRING_AS_STRING, [&](DBusMessageIter* variant) {
      return dbus_message_iter_append_basic(variant, DBUS_TYPE_STRING, &chars) != 0;
    });
  }

  void boolean(const char* key, bool value) {
    const dbus_bool_t flag = value ? TRUE : FALSE;
    entry(key, DBUS_TYPE_BOOLEAN_AS_STRING, [&](DBusMessageIter* variant) {
      return dbus_message_iter_append_basic(variant, DBUS_TYPE_BOOLEAN, &flag) != 0;
    });
  }

  void texts(const char* key, std::span<const std::string> values) {
    entry(key, "as", [&](DBusMessageIter* variant) {
      DBusMessageIter array;
      if (!dbus_message_iter_open_container(variant, DBUS_TYPE_ARRAY, "s", &array)) return false;
      for (const std::string& value : values) {
        const char* chars = value.c_str();
        if (!dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &chars)) {
          dbus_message_iter_abandon_container(variant, &array);
          return false;
        }
      }
      return dbus_message_iter_close_container(variant, &array) != 0;
    });
  }

  bool finish() {
    if (ok_) return dbus_message_iter_close_container(&args_, &dict_) != 0;
    dbus_message_iter_abandon_container_if_open(&args_, &dict_);
    return false;
  }

 private:
  template <class AppendValue>
  void entry(const char* key, const char* signature, AppendValue append_value) {
    if (!ok_) return;
    DBusMessageIter entry;
    DBusMessageIter variant;
    ok_ = dbus_message_iter_open_container(&dict_, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
          dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
          dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    ok_ = ok_ && append_value(&variant) && dbus_message_iter_close_container(&entry, &variant);
    ok_ = ok_ && dbus_message_iter_close_container(&dict_, &entry);
    if (!ok_) {
      dbus_message_iter_abandon_container_if_open(&entry, &variant);
      dbus_message_iter_abandon_container_if_open(&dict_, &entry);
    }
  }

  DBusMessageIter args_;
  DBusMessageIter dict_;
  bool ok_;
};

// The item's values as they go on the wire: each text fit for D-Bus and
// within its own bound; the body not yet cut to what the call leaves it.
struct WireItem {
  std::string icon;
  std::string title;
  std::string body;
  std::vector<std::string> image_list;
  std::string timestamp;
  std::string footer;
  bool video = false;
  std::string url;
  std::string source_name;
  std::string source_display_name;
};

std::string bounded_text(std::string_view text) {
  return cut_to_scalars(dbus_text(text), kItemTextMax);
}

WireItem wire_item(const FeedItem& item, std::string_view source_name,
                   std::string_view source_display_name) {
  WireItem wire{
      .icon = bounded_text(item.icon),
      .title = cut_to_bytes(dbus_text(item.title), kItemTitleMax),
      .body = dbus_text(item.body),
      .image_list = {},
      .timestamp = dbus_text(item.timestamp),
      .footer = cut_to_bytes(dbus_text(item.footer), kItemFooterMax),
      .video = item.video,
      .url = dbus_text(item.url),
      .source_name = bounded_text(source_name),
      .source_display_name = bounded_text(source_display_name),
  };
  // A cut time or link would be a wrong one.
  if (wire.timestamp.size() > kItemTimestampMax) wire.timestamp = feed_time_now();
  if (wire.url.size() > kItemUrlMax) wire.url.clear();
  const std::size_t images = std::min(item.image_list.size(), kItemImagesMax);
  for (std::size_t i = 0; i < images; ++i)
    wire.image_list.push_back(bounded_text(item.image_list[i]));
  return wire;
}

// The addItem call with `body` and the first `images` pictures of `wire`.
Result<DbusMessage> item_message(const WireItem& wire, const std::string& body,
                                 std::size_t images) {
  Result<DbusMessage> message = DbusMessage::method_call(kEventFeedService, kEventFeedPath,
                                                         kEventFeedInterface, kEventFeedMethod);
  if (!message) return message;
  DictWriter dict{message->get()};
  dict.text("icon", wire.icon);
  dict.text("title", wire.title);
  dict.text("body", body);
  dict.texts("imageList", std::span<const std::string>{wire.image_list}.first(images));
  dict.text("timestamp", wire.timestamp);
  dict.text("footer", wire.footer);
  dict.boolean("video", wire.video);
  if (!wire.url.empty()) dict.text("url", wire.url);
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
  std::size_t images = wire.image_list.size();
  for (;;) {
    Result<DbusMessage> bare = item_message(wire, std::string{}, images);
    if (!bare) return bare;
    const Result<std::size_t> size = wire_size(*bare);
    if (!size) return size.error();
    if (*size <= kItemMessageMax) {
      return item_message(wire, fitted_body(wire.body, kItemMessageMax - *size), images);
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
