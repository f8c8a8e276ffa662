#include "daemon/compose.h"

#include <utility>

namespace vandrell {

ComposeOptions compose_options(const AccountFile& account, const OptIns& options) {
  return ComposeOptions{
      .instance = account.instance(),
      .avatars = account.avatars(),
      .images = account.images(),
      .content_warnings = options.content_warnings,
      .actor_titles = options.actor_titles,
      .account_items = !options.notification_types.empty(),
  };
}

asio::awaitable<FeedItem> fetch_pictures(const ItemDraft& draft, ImageBudget& budget) {
  FeedItem item;
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  std::string avatar = co_await cached_image(draft.avatar_url, budget);
  item.icon = avatar.empty() ? std::string{kDefaultIcon} : std::move(avatar);
  for (const std::string& url : draft.picture_urls) {
    std::string path = co_await cached_image(url, budget);
    if (!path.empty()) item.image_list.push_back(std::move(path));
  }
  item.title = draft.title;
  item.body = draft.body;
  item.timestamp = draft.timestamp;
  item.footer = draft.footer;
  item.video = draft.video;
  item.url = draft.url;
  co_return item;
}

asio::awaitable<FeedItem> compose_item(std::string footer, const Json& status, ImageBudget& budget,
                                       const AccountFile& account, FilterVerdict verdict) {
  ItemDraft draft =
      status_draft(std::move(footer), status, compose_options(account, read_opt_ins(account)));
  apply_filter(draft, verdict);
  FeedItem item = co_await fetch_pictures(draft, budget);
  co_return item;
}

asio::awaitable<std::optional<FeedItem>> compose_notification_item(const Json& notification,
                                                                   ImageBudget& budget,
                                                                   const AccountFile& account,
                                                                   const OptIns& options,
                                                                   FilterVerdict verdict) {
  std::optional<ItemDraft> draft =
      notification_draft(notification, compose_options(account, options));
  if (!draft) co_return std::nullopt;
  apply_filter(*draft, verdict);
  FeedItem item = co_await fetch_pictures(*draft, budget);
  co_return item;
}

}  // namespace vandrell
