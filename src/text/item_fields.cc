#include "text/item_fields.h"

#include <array>
#include <utility>

#include "base/bounded_text.h"
#include "base/utf8.h"
#include "text/html_text.h"

namespace vandrell {
namespace {

// A notification type the daemon names, with its German footer label, and
// whether an item of it needs the server's fallback text (a type that
// carries no status).
struct TypeLabel {
  std::string_view type;
  std::string_view label;
  bool needs_fallback = false;
};

// Mastodon's types up to 4.5, each as its web interface would name it.
// The last four carry no status: the daemon has nothing of its own to show
// for them and needs the server's fallback text.
constexpr std::array<TypeLabel, 14> kTypeLabels = {{
    {"mention", "Erwaehnung"},
    {"favourite", "Favorit"},
    {"reblog", "Geteilt"},
    {"status", "Neuer Beitrag"},
    {"update", "Bearbeitet"},
    {"poll", "Umfrage beendet"},
    {"quote", "Zitiert"},
    {"quoted_update", "Zitat bearbeitet"},
    {"follow", "Folgt dir"},
    {"follow_request", "Folgeanfrage"},
    {"admin.sign_up", "Neue Registrierung", true},
    {"admin.report", "Neue Meldung", true},
    {"moderation_warning", "Verwarnung", true},
    {"severed_relationships", "Verbindungen getrennt", true},
}};

// `text` with every control character (line breaks too) as a space: a
// footer is one line.
std::string one_line(std::string_view text) {
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t scalar = next_scalar(text, pos);
    const bool control =
        scalar < 0x20 || (scalar >= 0x7f && scalar <= 0x9f) || scalar == 0x2028 || scalar == 0x2029;
    if (control) {
      line += ' ';
    } else {
      line.append(text.substr(start, pos - start));
    }
  }
  return line;
}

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

std::vector<std::string> supported_notification_types() {
  std::vector<std::string> types;
  for (const TypeLabel& row : kTypeLabels) {
    if (!row.needs_fallback) types.emplace_back(row.type);
  }
  return types;
}

std::optional<std::string_view> type_label(std::string_view type) {
  for (const TypeLabel& row : kTypeLabels) {
    if (row.type == type) return row.label;
  }
  return std::nullopt;
}

const Json* notification_fallback(const Json& notification) {
  const Json* fallback = find_member(notification, "fallback");
  return fallback != nullptr && fallback->is_object() ? fallback : nullptr;
}

std::string fallback_text(const Json& fallback, std::string_view key, std::size_t max_scalars) {
  const std::string text = plain_text(to_valid_utf8(string_member(fallback, key)));
  return cut_to_scalars(trim_white_space(one_line(text)), max_scalars);
}

std::string notification_label(const Json& notification) {
  std::string type = string_member(notification, "type");
  if (const auto label = type_label(type)) return std::string{*label};
  if (const Json* fallback = notification_fallback(notification)) {
    std::string title = fallback_text(*fallback, "title", kFallbackTitleMax);
    if (!title.empty()) return title;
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
