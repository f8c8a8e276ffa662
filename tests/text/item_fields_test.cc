/*
 * Covers the small readers that take single values out of a server's Json: an id as text, the
 * label of a notification, and the list of types the requests name as supported. The label follows
 * a fixed order: the built-in table, then the title of the server's fallback, then the type as
 * sent. Tests for the named types and for the unnamed ones are kept apart, because the fallback
 * matters only for the second group.
 */
#include "text/item_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vandrell {
namespace {

// Anything without a usable id gives an empty text instead of an exception, including a value that
// is not an object. The key is matched exactly, so "ID" is not found.
TEST(IdText, StringsAndNumbersOnly) {
  EXPECT_EQ(id_text(Json::parse(R"({"id": "1105"})")), "1105");
  EXPECT_EQ(id_text(Json::parse(R"({"id": 1105})")), "1105");
  // This is the largest unsigned 64-bit number. Reading it as a signed number or a double would
  // change its digits.
  EXPECT_EQ(id_text(Json::parse(R"({"id": 18446744073709551615})")), "18446744073709551615");
  EXPECT_EQ(id_text(Json::parse(R"({"id": -3})")), "-3");
  EXPECT_EQ(id_text(Json::parse(R"({"id": null})")), "");
  EXPECT_EQ(id_text(Json::parse(R"({"id": ["1"]})")), "");
  EXPECT_EQ(id_text(Json::parse(R"({"ID": "1"})")), "");
  EXPECT_EQ(id_text(Json::parse(R"("1")")), "");
}

// Every type the daemon names has its German label; the table is also
// the list of types the requests call understood.
TEST(NotificationLabel, EveryNamedTypeHasItsLabel) {
  // The order is part of the test: the list built from it below is compared in sequence with
  // supported_notification_types. A new type has to be entered at the same place as in the table.
  const std::vector<std::pair<std::string, std::string>> expected = {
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
      {"admin.sign_up", "Neue Registrierung"},
      {"admin.report", "Neue Meldung"},
      {"moderation_warning", "Verwarnung"},
      {"severed_relationships", "Verbindungen getrennt"},
  };
  // The types without a status ask the server for its fallback text, which
  // it sends only for types the client does not list.
  const std::set<std::string> needs_fallback = {"admin.sign_up", "admin.report",
                                                "moderation_warning", "severed_relationships"};
  std::vector<std::string> types;
  for (const auto& [type, label] : expected) {
    // Ten of the fourteen types pass. Listing one of the other four as supported would make the
    // server leave out the fallback text they depend on.
    if (!needs_fallback.contains(type)) types.push_back(type);
    // A fallback never outranks the table.
    const Json notification = {{"type", type}, {"fallback", {{"title", "Server says"}}}};
    EXPECT_EQ(notification_label(notification), label) << type;
  }
  EXPECT_EQ(supported_notification_types(), types);
}

struct LabelCase {
  std::string name;
  Json notification;
  std::string label;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.name;
}

class UnnamedTypeLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(UnnamedTypeLabel, FallbackTitleElseTheTypeAsSent) {
  EXPECT_EQ(notification_label(GetParam().notification), GetParam().label);
}

// Repeats whole strings, because std::string's fill constructor takes a single char and the letter
// used below needs two bytes in UTF-8.
std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The label must fit on one line: the line feed and the escape character after "Jerry" each become
// a space, hence the two spaces, the tab and the br become one each, and the space at the end
// goes. The cut counts characters, not bytes: 150 letters give 99 plus the ellipsis, so no letter
// is split. A title of spaces counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnnamedTypeLabel,
    ::testing::Values(
        LabelCase{"fallback_title",
                  {{"type", "added_to_collection"},
                   {"fallback", {{"title", "Zu einer Sammlung hinzugefuegt"}}}},
                  "Zu einer Sammlung hinzugefuegt"},
        LabelCase{
            "title_as_html_on_one_line",
            {{"type", "x"},
             {"fallback",
              {{"title", "<strong>Tom &amp; Jerry</strong>\n\x1b[2Jhat\tdich<br>erwaehnt "}}}},
            "Tom & Jerry  [2Jhat dich erwaehnt"},
        LabelCase{"title_cut_to_100_scalars",
                  {{"type", "x"}, {"fallback", {{"title", repeated("\u00e4", 150)}}}},
                  repeated("\u00e4", 99) + "\u2026"},
        LabelCase{"empty_title_leaves_the_type",
                  {{"type", "pleroma:emoji_reaction"}, {"fallback", {{"title", " "}}}},
                  "pleroma:emoji_reaction"},
        LabelCase{"fallback_not_an_object", {{"type", "move"}, {"fallback", "Umgezogen"}}, "move"},
        LabelCase{"no_fallback", {{"type", "pending.favourite"}}, "pending.favourite"},
        LabelCase{"type_not_text", {{"type", 3}}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vandrell
