#include "feed/item_message.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/bounded_text.h"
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

  void text(const char* key, std::string_view value) {
    const std::string clean = cut_to_scalars(dbus_text(value), kItemTextMax);
    const char* chars = clean.c_str();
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
        const std::string clean = cut_to_scalars(dbus_text(value), kItemTextMax);
        const char* chars = clean.c_str();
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

}  // namespace

std::string dbus_text(std::string_view text) {
  std::string clean = replace_noncharacters(to_valid_utf8(text));
  std::erase(clean, '\0');
  return clean;
}

Result<DbusMessage> add_item_message(const FeedItem& item, std::string_view source_name,
                                     std::string_view source_display_name) {
  Result<DbusMessage> message = DbusMessage::method_call(kEventFeedService, kEventFeedPath,
                                                         kEventFeedInterface, kEventFeedMethod);
  if (!message) return message;
  DictWriter dict{message->get()};
  dict.text("icon", item.icon);
  dict.text("title", item.title);
  dict.text("body", item.body);
  const std::span<const std::string> images{item.image_list};
  dict.texts("imageList", images.first(std::min(images.size(), kItemImagesMax)));
  dict.text("timestamp", item.timestamp);
  dict.text("footer", item.footer);
  dict.boolean("video", item.video);
  dict.text("action", item.action);
  if (item.url_key) dict.text("url", item.action);
  dict.text("sourceName", source_name);
  dict.text("sourceDisplayName", source_display_name);
  if (!dict.finish()) return Error{"kein Speicher fuer die D-Bus-Nachricht"};
  return message;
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
