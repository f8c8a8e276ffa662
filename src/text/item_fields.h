// The fields of a feed item that come straight from a status or a
// notification, read leniently from the JSON tree: every missing or
// mistyped member has a fallback. Pure functions without the coroutine
// runtime, so that this file builds on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vandrell {

// Who the items come from, as the event feed shows and groups them.
inline constexpr std::string_view kSourceName = "vandrell";
inline constexpr std::string_view kSourceDisplayName = "Mastodon";

// The member `key`, or an empty object when it is missing.
const Json& member_or_empty(const Json& value, std::string_view key);

// `first`, or `second` when `first` is empty.
std::string first_non_empty(std::string first, std::string second);

// The author's display name, else the handle, else "?".
std::string author_title(const Json& author);

// The boosted status: a "reblog" member that is present and not null.
const Json* boosted_status(const Json& status);

// The notification types the daemon names (each with a German footer
// label) that it shows on its own, in a fixed order, for
// "supported_types[]": a server adds a fallback text only to the types a
// client does not list, so the ones that need it stay out.
std::vector<std::string> supported_notification_types();

// The German footer label of a type the daemon names, or nothing.
std::optional<std::string_view> type_label(std::string_view type);

// The most scalar values of a fallback's title as a footer and of its
// summary as a body, a closing "…" included.
inline constexpr std::size_t kFallbackTitleMax = 100;
inline constexpr std::size_t kFallbackSummaryMax = 500;

// The server's "fallback" of a notification whose type the client does
// not list, when it is an object.
const Json* notification_fallback(const Json& notification);

// A fallback text (the server renders it as HTML) as plain text on one
// line: tags stripped, entities decoded, line breaks and other controls
// as spaces, cut to `max_scalars`.
std::string fallback_text(const Json& fallback, std::string_view key, std::size_t max_scalars);

// The footer label of a notification item: the type's label from the
// table, else the fallback's title, else the "type" text as it is.
std::string notification_label(const Json& notification);

// An entry's "id" as text: a string as is, a number in decimal, else "".
std::string id_text(const Json& entry);

}  // namespace vandrell
