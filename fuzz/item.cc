// An event-feed item from a status or a notification, composed by the
// daemon's own composition (without fetching pictures: their URLs stand
// in for the paths), with the server's filters applied, down to the
// addItem message in wire form. The first input byte holds the account's
// switches, the rest is the entry. libdbus
// aborts the process on a string it cannot carry, and a bus drops the
// sender of a message above its limit, so every item must be made fit and
// bounded; the message must then survive the wire form the bus would see.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <dbus/dbus.h>

#include "check.h"
#include "feed/item.h"
#include "feed/item_message.h"
#include "lib/dbus/dict.h"
#include "text/filters.h"
#include "text/item_draft.h"
#include "text/item_fields.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

ComposeOptions options_of(std::uint8_t bits) {
  return ComposeOptions{
      .instance = "mastodon.example",
      .avatars = (bits & 1) != 0,
      .images = (bits & 2) != 0,
      .content_warnings = (bits & 4) != 0,
      .actor_titles = (bits & 8) != 0,
      .account_items = (bits & 16) != 0,
  };
}

// A fixed instant for the filters' end dates: 2026-12-15T08:00:00Z.
constexpr std::time_t kNow = 1797321600;

// An entry with a "type" is a notification, as the two lists deliver them.
bool is_notification(const Json& entry) {
  return find_member(entry, "type") != nullptr;
}

std::optional<ItemDraft> draft_of(const Json& entry, const ComposeOptions& options) {
  if (is_notification(entry)) return notification_draft(entry, options);
  return status_draft(std::string{kSourceDisplayName}, entry, options);
}

FilterVerdict verdict_of(const Json& entry) {
  if (is_notification(entry)) return notification_filter_verdict(entry, kNow);
  return filter_verdict(entry, kHomeContext, kNow);
}

// The item as if every picture had been fetched under its URL.
FeedItem item_of(const ItemDraft& draft) {
  return FeedItem{
      .icon = draft.avatar_url.empty() ? std::string{kDefaultIcon} : draft.avatar_url,
      .title = draft.title,
      .body = draft.body,
      .image_list = draft.picture_urls,
      .timestamp = draft.timestamp,
      .footer = draft.footer,
      .video = draft.video,
      .url = draft.url,
  };
}

// What the wire form holds: the byte size of each text key, the number of
// pictures for "imageList", 0 for "video"; nothing when it does not parse.
using Keys = std::map<std::string, std::size_t>;

std::size_t size_of(DBusMessageIter* value) {
  if (dbus_message_iter_get_arg_type(value) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(value, &text);
    return std::string_view{text}.size();
  }
  if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_ARRAY) return 0;
  return static_cast<std::size_t>(dbus_message_iter_get_element_count(value));
}

Keys keys_of(DBusMessage* read) {
  Keys keys;
  read_dict(read, [&keys](std::string_view key, DBusMessageIter* value) {
    keys[std::string{key}] = size_of(value);
  });
  return keys;
}

// The message as the bus reads it: its size and keys, or nothing.
std::optional<std::pair<std::size_t, Keys>> on_the_wire(const DbusMessage& message) {
  char* wire = nullptr;
  int length = 0;
  // The connection numbers each message as it sends it.
  dbus_message_set_serial(message.get(), 1);
  if (!dbus_message_marshal(message.get(), &wire, &length)) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* read = dbus_message_demarshal(wire, length, &error);
  dbus_free(wire);
  if (read == nullptr) {
    std::fprintf(stderr, "%s\n", error.message);
    dbus_error_free(&error);
    return std::nullopt;
  }
  Keys keys = keys_of(read);
  dbus_message_unref(read);
  return std::pair{static_cast<std::size_t>(length), std::move(keys)};
}

void check_wire_form(const Keys& keys) {
  for (const char* key : {"icon", "title", "body", "imageList", "timestamp", "footer", "video",
                          "sourceName", "sourceDisplayName"}) {
    check(keys.contains(key), "every key but url is always sent");
  }
  check(!keys.contains("action"), "action is never sent");
  check(keys.size() == (keys.contains("url") ? 10u : 9u), "no other key is sent");
  check(!keys.contains("url") || (keys.at("url") > 0 && keys.at("url") <= kItemUrlMax),
        "url only with a link of bounded length");
  check(keys.at("title") <= kItemTitleMax && keys.at("footer") <= kItemFooterMax &&
            keys.at("timestamp") <= kItemTimestampMax,
        "title, footer and timestamp within their bounds");
  check(keys.at("imageList") <= kItemImagesMax, "at most three pictures are sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ComposeOptions options = options_of(data[0]);
  const Result<Json> entry = parse_json(fuzz::as_text(data + 1, size - 1));
  if (!entry) return 0;
  std::optional<ItemDraft> draft = draft_of(*entry, options);
  if (!draft) return 0;
  const FilterVerdict verdict = verdict_of(*entry);
  apply_filter(*draft, verdict);
  check(verdict.action < FilterAction::kWarn || draft->picture_urls.empty(),
        "a filtered entry shows no pictures");
  check(!draft->title.empty() && !draft->body.empty() && !draft->timestamp.empty(),
        "an item has a title, a body and a time");
  check(draft->picture_urls.size() <= kItemPicturesMax, "at most three pictures are fetched");
  check(options.images || (draft->picture_urls.empty() && !draft->video),
        "with images off no media at all");
  check(options.avatars || draft->avatar_url.empty(), "with avatars off no avatar");

  const Result<DbusMessage> message =
      add_item_message(item_of(*draft), kSourceName, kSourceDisplayName);
  check(message.ok(), "every item forms a message");
  const auto wire = on_the_wire(*message);
  check(wire.has_value(), "the message survives its wire form");
  check(wire->first <= kItemMessageMax, "the message stays within its bound");
  check_wire_form(wire->second);
  return 0;
}
