#include "text/filters.h"

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

// The action of one filter; an action this program does not know yet is
// taken for the warning, which hides nothing for good.
FilterAction action_of(const std::string& name) {
  if (name == "hide") return FilterAction::kHide;
  if (name == "blur") return FilterAction::kBlur;
  return FilterAction::kWarn;
}

bool holds_context(const Json& filter, std::string_view context) {
  const Json* contexts = find_member(filter, "context");
  if (contexts == nullptr || !contexts->is_array()) return false;
  return std::any_of(contexts->begin(), contexts->end(), [context](const Json& entry) {
    return entry.is_string() && entry.get<std::string>() == context;
  });
}

// A filter without a readable end date never expires: the server sent
// the result, so the filter was in force when it answered.
bool expired(const Json& filter, std::time_t now) {
  const std::optional<std::time_t> end = parse_rfc3339(string_member(filter, "expires_at"));
  return end && *end < now;
}

// The quoted status of a quote post (Mastodon 4.5: "quote" holds
// "quoted_status" once the quote is accepted), or nothing.
const Json* quoted_status(const Json& status) {
  const Json* quote = find_member(status, "quote");
  if (quote == nullptr || !quote->is_object()) return nullptr;
  const Json* quoted = find_member(*quote, "quoted_status");
  return quoted != nullptr && quoted->is_object() ? quoted : nullptr;
}

// Adds the counting results of one status to `verdict`.
void add_results(FilterVerdict& verdict, const Json& status, std::string_view context,
                 std::time_t now) {
  const Json* results = find_member(status, "filtered");
  if (results == nullptr || !results->is_array()) return;
  for (const Json& result : *results) {
    const Json* filter = find_member(result, "filter");
    if (filter == nullptr || !filter->is_object()) continue;
    if (!holds_context(*filter, context) || expired(*filter, now)) continue;
    const FilterAction action = action_of(string_member(*filter, "filter_action"));
    if (action < verdict.action) continue;
    if (action > verdict.action) {
      verdict.action = action;
      verdict.titles.clear();
    }
    std::string title = string_member(*filter, "title");
    if (std::find(verdict.titles.begin(), verdict.titles.end(), title) == verdict.titles.end()) {
      verdict.titles.push_back(std::move(title));
    }
  }
}

}  // namespace

FilterVerdict filter_verdict(const Json& status, std::string_view context, std::time_t now) {
  FilterVerdict verdict;
  if (!status.is_object()) return verdict;
  add_results(verdict, status, context, now);
  if (const Json* quoted = quoted_status(status)) add_results(verdict, *quoted, context, now);
  if (const Json* boosted = boosted_status(status); boosted != nullptr && boosted->is_object()) {
    add_results(verdict, *boosted, context, now);
    if (const Json* quoted = quoted_status(*boosted)) add_results(verdict, *quoted, context, now);
  }
  return verdict;
}

FilterVerdict notification_filter_verdict(const Json& notification, std::time_t now) {
  const Json* status = find_member(notification, "status");
  if (status == nullptr) return {};
  return filter_verdict(*status, kNotificationsContext, now);
}

std::string filter_notice(const FilterVerdict& verdict) {
  std::string notice = "Gefiltert: ";
  for (std::size_t i = 0; i < verdict.titles.size(); ++i) {
    if (i > 0) notice += ", ";
    notice += verdict.titles[i];
  }
  return notice;
}

void apply_filter(ItemDraft& draft, const FilterVerdict& verdict) {
  switch (verdict.action) {
    case FilterAction::kWarn:
      draft.body = filter_notice(verdict);
      draft.picture_urls.clear();
      break;
    case FilterAction::kBlur:
      draft.footer += kMediaFilteredMark;
      draft.picture_urls.clear();
      break;
    case FilterAction::kNone:
    case FilterAction::kHide:
      break;
  }
}

}  // namespace vandrell
