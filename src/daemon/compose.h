// Composition of one event-feed entry: the pure draft (text/item_draft.h)
// with its avatar and pictures fetched through the image cache, which
// spends the pass's ImageBudget. Runs on the caller's loop task; pictures
// are fetched one after another, the avatar first. Arguments are borrowed
// and must outlive the returned awaitable.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "account/account.h"
#include "account/opt_in.h"
#include "base/json.h"
#include "bilder/cache.h"
#include "feed/item.h"
#include "text/filters.h"
#include "text/item_draft.h"

namespace vandrell {

// The settings of `account` (with its opt-ins `options`) that composition reads.
ComposeOptions compose_options(const AccountFile& account, const OptIns& options);

// The item of `draft`: the cached avatar as icon, else the theme icon; the
// cached pictures in their order, those that cannot be had left out.
asio::awaitable<FeedItem> fetch_pictures(const ItemDraft& draft, ImageBudget& budget);

// The item of `status` with the footer label `footer` (status_draft) as
// the filters' `verdict` shows it (a hidden status is the caller's to
// leave out), its pictures fetched.
asio::awaitable<FeedItem> compose_item(std::string footer, const Json& status, ImageBudget& budget,
                                       const AccountFile& account, FilterVerdict verdict);

// The item of `notification` (notification_draft) as `verdict` shows it,
// its pictures fetched; nothing when the notification makes no item.
asio::awaitable<std::optional<FeedItem>> compose_notification_item(const Json& notification,
                                                                   ImageBudget& budget,
                                                                   const AccountFile& account,
                                                                   const OptIns& options,
                                                                   FilterVerdict verdict);

}  // namespace vandrell
