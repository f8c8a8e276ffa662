// What one event-feed item shows, composed from a status or a
// notification read leniently as a generic JSON tree: every missing or
// mistyped member has a fallback, so composition never fails. Pure: the
// pictures are named by their URLs, and fetching them (which turns the
// URLs into local paths) is the caller's work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vandrell {

// The theme icon of an item whose avatar is off or not to be had.
inline constexpr const char* kDefaultIcon = "icon-m-content-description";

// The feed shows at most three pictures per item: the first three image
// attachments are fetched, later ones are neither fetched nor listed.
inline constexpr std::size_t kItemPicturesMax = 3;

// The account's settings that composition reads.
struct ComposeOptions {
  // The account's host: links to its profiles are not an item's link.
  std::string instance;
  bool avatars = true;
  bool images = true;
  // A content warning replaces the text; a sensitive status shows no pictures.
  bool content_warnings = false;
  // Favourite and boost notifications name the account that acted.
  bool actor_titles = false;
  // Follow and follow-request notifications become items of their own
  // (only when the account lists the notification types it wants).
  bool account_items = false;
};

// The item's values before its pictures are fetched.
struct ItemDraft {
  std::string title;
  std::string body;
  std::string timestamp;
  std::string footer;
  // The link a tap opens; empty when there is none.
  std::string url;
  bool video = false;
  // The icon's picture; empty for the theme icon.
  std::string avatar_url;
  // The pictures to fetch and list, in attachment order, at most
  // kItemPicturesMax; a failed one is not replaced by a later one.
  std::vector<std::string> picture_urls;
};

// The item of `status` with the footer label `footer`: author or boost
// title, plain-text body, avatar and pictures (as `options` allow),
// timestamp and link. An `actor` (an account object) replaces the author
// as title and icon.
ItemDraft status_draft(std::string footer, const Json& status, const ComposeOptions& options,
                       const Json* actor = nullptr);

// The item of a notification: of its status with the type's footer label
// and, with actor_titles, the account that favourited or boosted. Without
// a status: for a follow or follow request (with account_items), of the
// account that follows; else of the server's fallback text, when there is
// one. Nothing when the notification makes no item.
std::optional<ItemDraft> notification_draft(const Json& notification,
                                            const ComposeOptions& options);

}  // namespace vandrell
