// The fields of a feed item that come straight from a status or a
// notification, read leniently from the JSON tree: every missing or
// mistyped member has a fallback. Pure functions without the coroutine
// runtime, so that this file builds on its own.
#pragma once

#include <string>
#include <string_view>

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

// The footer label of a notification item, chosen by its "type".
std::string notification_label(const Json& notification);

// An entry's "id" as text: a string as is, a number in decimal, else "".
std::string id_text(const Json& entry);

}  // namespace vandrell
