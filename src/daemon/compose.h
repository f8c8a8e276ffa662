// Composition of one event-feed entry from one Mastodon status, read
// leniently as a generic JSON tree: every missing or mistyped member has
// a fallback, so composition never fails. Runs on the caller's loop task;
// pictures are fetched one after another through the image cache, which
// spends the pass's ImageBudget. The status and the account are borrowed
// and must outlive the returned awaitable.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "account/account.h"
#include "base/json.h"
#include "bilder/cache.h"
#include "feed/item.h"
#include "text/item_fields.h"

namespace vandrell {

inline constexpr const char* kDefaultIcon = "icon-m-content-description";

// The item for `status`: author or boost title, plain-text body, cached
// avatar and previews (as the account's switches allow), timestamp, link
// and the caller's footer label. With the content_warnings opt-in a
// content warning replaces the text and a sensitive status shows no
// pictures; with url_key the link also goes under "url". An `actor`
// (an account object) replaces the author as title and icon.
asio::awaitable<FeedItem> compose_item(std::string footer, const Json& status, ImageBudget& budget,
                                       const AccountFile& account, const Json* actor = nullptr);

// The item for a notification without a status that names an account
// (follow, follow request): that account as title, "@acct" as body and
// its avatar as icon, the notification's time, the account's page as link.
asio::awaitable<FeedItem> compose_account_item(std::string footer, const Json& notification,
                                               ImageBudget& budget, const AccountFile& account);

}  // namespace vandrell
