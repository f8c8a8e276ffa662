#include "daemon/compose.h"

#include <utility>

#include "base/clock.h"
#include "daemon/item_fields.h"
#include "text/html_text.h"

namespace vandrell {
namespace {

asio::awaitable<void> add_media(FeedItem& item, const Json& status, ImageBudget& budget) {
  const Json* attachments = find_member(status, "media_attachments");
  if (attachments == nullptr || !attachments->is_array()) co_return;
  for (const Json& attachment : *attachments) {
    const std::string type = string_member(attachment, "type");
    if (type == "video" || type == "gifv") {
      item.video = true;
    } else if (type == "image") {
      std::string url = first_non_empty(string_member(attachment, "preview_url"),
                                        string_member(attachment, "url"));
      std::string path = co_await cached_image(std::move(url), budget);
      if (!path.empty()) item.image_list.push_back(std::move(path));
    }
  }
}

}  // namespace

asio::awaitable<FeedItem> compose_item(std::string footer, const Json& status, ImageBudget& budget,
                                       const AccountFile& account) {
  FeedItem item;
  const Json& author = member_or_empty(status, "account");
  item.title = author_title(author);
  item.body = plain_text(string_member(status, "content"));
  const Json* effective = &status;
  if (const Json* reblog = boosted_status(status)) {
    const std::string handle =
        first_non_empty(string_member(member_or_empty(*reblog, "account"), "acct"), "?");
    item.title += " \u21bb " + handle;
    item.body = plain_text(string_member(*reblog, "content"));
    effective = reblog;
  }
  if (item.body.empty()) item.body = "(kein Text)";

  item.icon = kDefaultIcon;
  if (account.avatars()) {
    std::string url =
        first_non_empty(string_member(author, "avatar_static"), string_member(author, "avatar"));
    std::string path = co_await cached_image(std::move(url), budget);
    if (!path.empty()) item.icon = std::move(path);
  }
  if (account.images()) co_await add_media(item, *effective, budget);

  item.timestamp = string_member(status, "created_at");
  if (item.timestamp.empty()) item.timestamp = feed_time_now();
  item.action = item_link(*effective, account.instance());
  item.footer = std::move(footer);
  co_return item;
}

}  // namespace vandrell
