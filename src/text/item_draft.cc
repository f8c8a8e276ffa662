#include "text/item_draft.h"

#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "text/html_text.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

// Every attachment counts for the video flag; with `pictures` the first
// kItemPicturesMax image attachments are listed, one without a URL
// included, so that a later picture never takes its place.
void add_media(ItemDraft& draft, const Json& status, bool pictures) {
  const Json* attachments = find_member(status, "media_attachments");
  if (attachments == nullptr || !attachments->is_array()) return;
  std::size_t images = 0;
  for (const Json& attachment : *attachments) {
    const std::string type = string_member(attachment, "type");
    if (type == "video" || type == "gifv") {
      draft.video = true;
    } else if (type == "image" && pictures && images < kItemPicturesMax) {
      ++images;
      std::string url = first_non_empty(string_member(attachment, "preview_url"),
                                        string_member(attachment, "url"));
      if (!url.empty()) draft.picture_urls.push_back(std::move(url));
    }
  }
}

// The avatar of `person` when avatars are on, else nothing.
std::string avatar_url(const Json& person, const ComposeOptions& options) {
  if (!options.avatars) return {};
  return first_non_empty(string_member(person, "avatar_static"), string_member(person, "avatar"));
}

// The entry's "created_at" as sent, or the current time when there is none.
std::string timestamp_of(const Json& entry) {
  return first_non_empty(string_member(entry, "created_at"), feed_time_now());
}

// "Inhaltswarnung: …" for a status with a content warning, else nothing.
std::optional<std::string> warning_body(const Json& status) {
  std::string warning = trim_white_space(string_member(status, "spoiler_text"));
  if (warning.empty()) return std::nullopt;
  return "Inhaltswarnung: " + warning;
}

// Follows and follow requests name an account and have no status; they
// become items of their own only when asked for.
bool is_account_item(const std::string& type, const ComposeOptions& options) {
  return options.account_items && (type == "follow" || type == "follow_request");
}

// The account shown instead of the status's author, for the notifications
// where someone else acted on the user's own status.
const Json* shown_actor(const Json& notification, const std::string& type,
                        const ComposeOptions& options) {
  if (!options.actor_titles || (type != "favourite" && type != "reblog")) return nullptr;
  const Json* actor = find_member(notification, "account");
  return actor != nullptr && actor->is_object() ? actor : nullptr;
}

// The item of a notification without status that names an account:
// that account as title, "@acct" as body and its avatar as icon, the
// notification's time, the account's page as link.
ItemDraft account_draft(std::string footer, const Json& notification,
                        const ComposeOptions& options) {
  const Json& person = member_or_empty(notification, "account");
  ItemDraft draft;
  draft.title = author_title(person);
  draft.body = "@" + first_non_empty(string_member(person, "acct"), "?");
  draft.avatar_url = avatar_url(person, options);
  draft.timestamp = timestamp_of(notification);
  draft.url = string_member(person, "url");
  draft.footer = std::move(footer);
  return draft;
}

// The item of a notification without status that the server explains in
// a fallback: "Mastodon" as title, the fallback's summary as body, the
// theme icon, no link.
ItemDraft fallback_draft(const Json& notification, const Json& fallback) {
  ItemDraft draft;
  draft.title = std::string{kSourceDisplayName};
  draft.body =
      first_non_empty(fallback_text(fallback, "summary", kFallbackSummaryMax), "(kein Text)");
  draft.timestamp = timestamp_of(notification);
  draft.footer = notification_label(notification);
  return draft;
}

}  // namespace

ItemDraft status_draft(std::string footer, const Json& status, const ComposeOptions& options,
                       const Json* actor) {
  ItemDraft draft;
  const Json& author = actor != nullptr ? *actor : member_or_empty(status, "account");
  draft.title = author_title(author);
  draft.body = plain_text(string_member(status, "content"));
  const Json* effective = &status;
  if (const Json* reblog = boosted_status(status)) {
    const std::string handle =
        first_non_empty(string_member(member_or_empty(*reblog, "account"), "acct"), "?");
    if (actor == nullptr) draft.title += " \u21bb " + handle;
    draft.body = plain_text(string_member(*reblog, "content"));
    effective = reblog;
  }
  const bool hide_pictures =
      options.content_warnings && bool_member(*effective, "sensitive", false);
  if (options.content_warnings) {
    if (auto warning = warning_body(*effective)) draft.body = std::move(*warning);
  }
  if (draft.body.empty()) draft.body = "(kein Text)";
  draft.avatar_url = avatar_url(author, options);
  if (options.images) add_media(draft, *effective, !hide_pictures);
  draft.timestamp = timestamp_of(status);
  draft.url = item_link(*effective, options.instance);
  draft.footer = std::move(footer);
  return draft;
}

std::optional<ItemDraft> notification_draft(const Json& notification,
                                            const ComposeOptions& options) {
  const std::string type = string_member(notification, "type");
  const Json* status = find_member(notification, "status");
  if (status == nullptr || status->is_null()) {
    if (is_account_item(type, options)) {
      return account_draft(notification_label(notification), notification, options);
    }
    if (const Json* fallback = notification_fallback(notification)) {
      return fallback_draft(notification, *fallback);
    }
    return std::nullopt;
  }
  const Json* actor = shown_actor(notification, type, options);
  return status_draft(notification_label(notification), *status, options, actor);
}

}  // namespace vandrell
