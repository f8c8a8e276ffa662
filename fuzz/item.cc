// An event-feed item from a status or a notification, as the daemon
// composes it (without fetching pictures: their URLs stand in for the
// paths), down to the addItem message. libdbus aborts the process on a
// string it cannot carry, so every text must be made fit for it; the
// message must then survive the wire form the bus would see.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <dbus/dbus.h>

#include "account/opt_in.h"
#include "check.h"
#include "feed/item_message.h"
#include "text/html_text.h"
#include "text/item_fields.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

const AccountFile& account() {
  static const AccountFile account{Json{{"instance", "mastodon.example"}, {"url_key", true}}};
  return account;
}

FeedItem compose(const Json& entry) {
  const bool notification = find_member(entry, "type") != nullptr;
  const Json& status = notification ? member_or_empty(entry, "status") : entry;
  FeedItem item;
  const Json& author = member_or_empty(notification ? entry : status, "account");
  item.title = author_title(author);
  item.body = plain_text(string_member(status, "content"));
  const Json* effective = &status;
  if (const Json* reblog = boosted_status(status)) {
    item.title += " \u21bb " +
                  first_non_empty(string_member(member_or_empty(*reblog, "account"), "acct"), "?");
    item.body = plain_text(string_member(*reblog, "content"));
    effective = reblog;
  }
  if (item.body.empty()) item.body = "(kein Text)";
  item.icon = first_non_empty(string_member(author, "avatar_static"), "icon-m-content-description");
  if (const Json* media = find_member(*effective, "media_attachments");
      media && media->is_array()) {
    for (const Json& attachment : *media) {
      const std::string type = string_member(attachment, "type");
      if (type == "video" || type == "gifv") item.video = true;
      if (type == "image") item.image_list.push_back(string_member(attachment, "preview_url"));
    }
  }
  item.timestamp = string_member(status, "created_at");
  item.action = item_link(*effective, account().instance());
  item.footer = notification ? notification_label(entry) : std::string{kSourceDisplayName};
  item.url_key = read_opt_ins(account()).url_key;
  static_cast<void>(id_text(entry));
  return item;
}

// The number of dictionary entries of a wire-form addItem call, or -1.
int entries_on_the_wire(const DbusMessage& message) {
  char* wire = nullptr;
  int length = 0;
  // The connection numbers each message as it sends it.
  dbus_message_set_serial(message.get(), 1);
  if (!dbus_message_marshal(message.get(), &wire, &length)) return -1;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* read = dbus_message_demarshal(wire, length, &error);
  dbus_free(wire);
  if (read == nullptr) {
    std::fprintf(stderr, "%s\n", error.message);
    dbus_error_free(&error);
    return -1;
  }
  int count = 0;
  DBusMessageIter args;
  DBusMessageIter dict;
  if (dbus_message_iter_init(read, &args) &&
      dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; ++count) {
      dbus_message_iter_next(&dict);
    }
  }
  dbus_message_unref(read);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Result<Json> entry = parse_json(fuzz::as_text(data, size));
  if (!entry) return 0;
  const FeedItem item = compose(*entry);
  check(!item.title.empty() && !item.body.empty(), "an item has a title and a body");
  const Result<DbusMessage> message = add_item_message(item, kSourceName, kSourceDisplayName);
  check(message.ok(), "every item forms a message");
  check(entries_on_the_wire(*message) == 11, "all eleven keys arrive");
  return 0;
}
