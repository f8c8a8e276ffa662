#include "text/item_fields.h"

#include <array>
#include <utility>

namespace vandrell {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

constexpr std::array<Label, 3> kNotificationLabels = {{
    {"mention", "Erwaehnung"},
    {"favourite", "Favorit"},
    {"reblog", "Geteilt"},
}};

const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

}  // namespace

const Json& member_or_empty(const Json& value, std::string_view key) {
  const Json* found = find_member(value, key);
  return found != nullptr ? *found : empty_object();
}

std::string first_non_empty(std::string first, std::string second) {
  return first.empty() ? std::move(second) : std::move(first);
}

std::string author_title(const Json& author) {
  return first_non_empty(string_member(author, "display_name"),
                         first_non_empty(string_member(author, "acct"), "?"));
}

const Json* boosted_status(const Json& status) {
  const Json* reblog = find_member(status, "reblog");
  return reblog != nullptr && !reblog->is_null() ? reblog : nullptr;
}

std::string notification_label(const Json& notification) {
  std::string type = string_member(notification, "type");
  for (const auto& [name, label] : kNotificationLabels) {
    if (type == name) return std::string(label);
  }
  return type;
}

std::string id_text(const Json& entry) {
  const Json* id = find_member(entry, "id");
  if (id == nullptr) return {};
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number()) return compact_json(*id);
  return {};
}

}  // namespace vandrell
