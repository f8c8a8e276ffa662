// The user's own filters as the server applies them: since Mastodon 4.0 a
// status names the filters it matched ("filtered") and the server leaves
// hiding it to the client, also in the home timeline. What a filter makes
// of an entry is read here and put on its draft. Pure functions; the
// current time is the caller's, so that an expired filter is judged
// against one clock.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "text/item_draft.h"

namespace vandrell {

// The filter contexts of the two lists.
inline constexpr std::string_view kHomeContext = "home";
inline constexpr std::string_view kNotificationsContext = "notifications";

// What the filters do to an entry, in rising strictness: the media
// hidden, the text behind a warning, or the entry not shown at all.
enum class FilterAction { kNone, kBlur, kWarn, kHide };

struct FilterVerdict {
  FilterAction action = FilterAction::kNone;
  // The titles of the filters of that action, each once, in the order
  // the entry names them.
  std::vector<std::string> titles;
};

// The verdict for `status` in the list of `context`: the filter results
// of the status, its boosted status and the quoted status of either
// count together, and the strictest action decides ("hide", "warn",
// "blur"; any other action counts as "warn"). A result counts only when
// its filter's "context" holds `context` and its "expires_at" is not
// before `now`.
FilterVerdict filter_verdict(const Json& status, std::string_view context, std::time_t now);

// The verdict for a notification: that of its status in the
// notifications' context; none without a status.
FilterVerdict notification_filter_verdict(const Json& notification, std::time_t now);

// What a warned entry shows instead of its text:
// "Gefiltert: {titles, comma-separated}".
std::string filter_notice(const FilterVerdict& verdict);

// What a footer (and the dry run's text) gets when the media are hidden.
inline constexpr std::string_view kMediaFilteredMark = " (Medien gefiltert)";

// `draft` as the verdict shows it: "warn" replaces the body by the
// notice, "blur" marks the footer; both leave out the pictures (which are
// then not fetched either). Title, icon, time and link stay.
void apply_filter(ItemDraft& draft, const FilterVerdict& verdict);

}  // namespace vandrell
