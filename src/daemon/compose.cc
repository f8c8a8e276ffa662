#include "daemon/compose.h"

#include <optional>
#include <utility>

#include "account/opt_in.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "text/html_text.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

// With `pictures` false only the video flag is looked for: nothing is
// downloaded.
asio::awaitable<void> add_media(FeedItem& item, const Json& status, ImageBudget& budget,
                                bool pictures) {
  const Json* attachments = find_member(status, "media_attachments");
  if (attachments == nullptr || !attachments->is_array()) co_return;
  for (const Json& attachment : *attachments) {
    const std::string type = string_member(attachment, "type");
    if (type == "video" || type == "gifv") {
      item.video = true;
    } else if (type == "image" && pictures) {
      std::string url = first_non_empty(string_member(attachment, "preview_url"),
                                        string_member(attachment, "url"));
      std::string path = co_await cached_image(std::move(url), budget);
      if (!path.empty()) item.image_list.push_back(std::move(path));
    }
  }
}

// The icon: the cached avatar of `person`, when avatars are on and it can
// be had, else the theme icon.
asio::awaitable<std::string> avatar_icon(const Json& person, ImageBudget& budget,
                                         const AccountFile& account) {
  if (!account.avatars()) co_return kDefaultIcon;
  std::string url =
      first_non_empty(string_member(person, "avatar_static"), string_member(person, "avatar"));
  std::string path = co_await cached_image(std::move(url), budget);
  co_return path.empty() ? std::string{kDefaultIcon} : path;
}

// "Inhaltswarnung: …" for a status with a content warning, else nothing.
std::optional<std::string> warning_body(const Json& status) {
  std::string warning = trim_white_space(string_member(status, "spoiler_text"));
  if (warning.empty()) return std::nullopt;
  return "Inhaltswarnung: " + warning;
}

}  // namespace

asio::awaitable<FeedItem> compose_item(std::string footer, const Json& status, ImageBudget& budget,
                                       const AccountFile& account, const Json* actor) {
  const OptIns options = read_opt_ins(account);
  FeedItem item;
  const Json& author = actor != nullptr ? *actor : member_or_empty(status, "account");
  item.title = author_title(author);
  item.body = plain_text(string_member(status, "content"));
  const Json* effective = &status;
  if (const Json* reblog = boosted_status(status)) {
    const std::string handle =
        first_non_empty(string_member(member_or_empty(*reblog, "account"), "acct"), "?");
    if (actor == nullptr) item.title += " \u21bb " + handle;
    item.body = plain_text(string_member(*reblog, "content"));
    effective = reblog;
  }
  const bool hide_pictures =
      options.content_warnings && bool_member(*effective, "sensitive", false);
  if (options.content_warnings) {
    if (auto warning = warning_body(*effective)) item.body = std::move(*warning);
  }
  if (item.body.empty()) item.body = "(kein Text)";

  item.icon = co_await avatar_icon(author, budget, account);
  if (account.images()) co_await add_media(item, *effective, budget, !hide_pictures);

  item.timestamp = string_member(status, "created_at");
  if (item.timestamp.empty()) item.timestamp = feed_time_now();
  item.action = item_link(*effective, account.instance());
  item.footer = std::move(footer);
  item.url_key = options.url_key;
  co_return item;
}

asio::awaitable<FeedItem> compose_account_item(std::string footer, const Json& notification,
                                               ImageBudget& budget, const AccountFile& account) {
  FeedItem item;
  const Json& person = member_or_empty(notification, "account");
  item.title = author_title(person);
  item.body = "@" + first_non_empty(string_member(person, "acct"), "?");
  item.icon = co_await avatar_icon(person, budget, account);
  item.timestamp = string_member(notification, "created_at");
  if (item.timestamp.empty()) item.timestamp = feed_time_now();
  item.action = string_member(person, "url");
  item.footer = std::move(footer);
  item.url_key = read_opt_ins(account).url_key;
  co_return item;
}

}  // namespace vandrell
