/*
 * Checks how the filter results that come with a status turn into one verdict, and how that
 * verdict changes the item to be shown. A table of rows feeds filter_verdict with a status, a list
 * context and the fixed time kNow, then compares the action and the titles behind it. A separate
 * test sends whole notifications through notification_filter_verdict, which is given no context by
 * its caller. The last test applies ready-made verdicts to a draft with apply_filter, so it does
 * not depend on how a verdict was reached. The tests share only constants and builders and need no
 * order among themselves.
 */
#include "text/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/served_lists.h"

namespace vandrell {
namespace {

// 2026-12-15T08:00:00Z, the fixtures' "now".
constexpr std::time_t kNow = 1797321600;

// One filter result as Mastodon sends it in "filtered", for both lists
// unless told.
Json result(const std::string& title, const std::string& action,
            const Json& contexts = Json::array({"home", "notifications"}),
            const Json& expires_at = nullptr) {
  // A null end means the filter does not run out: rows that leave expires_at away, such as "hide",
  // still count at kNow.
  return testing::filter_result(title, action, contexts, expires_at);
}

// A status with `results` as its "filtered" (a list; a single Json in
// braces would be copied, not listed).
Json status_with(const std::vector<Json>& results) {
  // An empty vector becomes an empty JSON list, not null, which is why "filtered_null" builds its
  // status by hand.
  return Json{{"id", "1"}, {"content", "<p>Text</p>"}, {"filtered", results}};
}

// One row of the table: the status and context go in, the action and titles must come out. The
// titles are compared as a vector, so their order and number matter, and a title given twice would
// fail the row.
struct VerdictCase {
  std::string name;
  Json status;
  std::string context;
  FilterAction action;
  std::vector<std::string> titles;
};

// GoogleTest finds this by argument type and prints the row's name in a failure message. Without
// it the message would show the raw bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// The time is handed in rather than read from the clock, so rows with an end date give the same
// answer whenever the tests run.
TEST_P(Verdict, StrictestCountingResultDecides) {
  const FilterVerdict verdict = filter_verdict(GetParam().status, GetParam().context, kNow);
  EXPECT_EQ(verdict.action, GetParam().action);
  EXPECT_EQ(verdict.titles, GetParam().titles);
}

// A boost of a status that quotes another, each with its own results.
Json boost_of_quote(const std::vector<Json>& outer, const std::vector<Json>& boosted,
                    const std::vector<Json>& quoted) {
  // The inner status must be finished before it goes into the boost, because the assignment to
  // "reblog" copies it and a quote added to inner afterwards would not arrive there. The results
  // end up at three depths: on the boost, under "reblog", and under "reblog", "quote",
  // "quoted_status".
  Json inner = status_with(boosted);
  inner["quote"] = {{"state", "accepted"}, {"quoted_status", status_with(quoted)}};
  Json boost = status_with(outer);
  boost["reblog"] = inner;
  return boost;
}

// Of the results that count, hide beats warn and warn beats blur. Only titles of the winning
// action are named, once each in the order met: blur B, then warn W1, W2, W1 gives {"W1", "W2"}.
// An end of 08:30:00+01:00 is 07:30:00Z and so before kNow, though its digits read later. An end
// that cannot be read does not switch the filter off. In calls to result, {"home"} makes a list
// but a bare "home" a text, which matches no context. Row names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, Verdict,
    ::testing::Values(
        VerdictCase{"unfiltered", Json{{"id", "1"}}, "home", FilterAction::kNone, {}},
        VerdictCase{"filtered_empty", status_with({}), "home", FilterAction::kNone, {}},
        VerdictCase{"filtered_null", Json{{"filtered", nullptr}}, "home", FilterAction::kNone, {}},
        VerdictCase{"hide",
                    status_with({result("Politik", "hide")}),
                    "home",
                    FilterAction::kHide,
                    {"Politik"}},
        VerdictCase{"warn",
                    status_with({result("Spoiler", "warn")}),
                    "home",
                    FilterAction::kWarn,
                    {"Spoiler"}},
        VerdictCase{"blur",
                    status_with({result("Bilder", "blur")}),
                    "home",
                    FilterAction::kBlur,
                    {"Bilder"}},
        VerdictCase{"unknown_action_warns",
                    status_with({result("Neu", "fold")}),
                    "home",
                    FilterAction::kWarn,
                    {"Neu"}},
        VerdictCase{"missing_action_warns",
                    status_with({{{"filter", {{"title", "Alt"}, {"context", {"home"}}}}}}),
                    "home",
                    FilterAction::kWarn,
                    {"Alt"}},
        VerdictCase{"notifications_context_in_home",
                    status_with({result("Nur Meldungen", "hide", {"notifications"})}),
                    "home",
                    FilterAction::kNone,
                    {}},
        VerdictCase{"home_context_in_notifications",
                    status_with({result("Nur Start", "hide", {"home"})}),
                    "notifications",
                    FilterAction::kNone,
                    {}},
        VerdictCase{"notifications_context",
                    status_with({result("Meldung", "warn", {"notifications"})}),
                    "notifications",
                    FilterAction::kWarn,
                    {"Meldung"}},
        VerdictCase{"public_and_thread_only",
                    status_with({result("Oeffentlich", "hide", {"public", "thread", "account"})}),
                    "home",
                    FilterAction::kNone,
                    {}},
        VerdictCase{"context_not_a_list",
                    status_with({result("Kaputt", "hide", "home")}),
                    "home",
                    FilterAction::kNone,
                    {}},
        VerdictCase{"expired",
                    status_with({result("Vorbei", "hide", {"home"}, "2026-12-15T07:59:59.999Z")}),
                    "home",
                    FilterAction::kNone,
                    {}},
        VerdictCase{
            "expires_later",
            status_with({result("Bald vorbei", "hide", {"home"}, "2026-12-15T08:00:01.000Z")}),
            "home",
            FilterAction::kHide,
            {"Bald vorbei"}},
        VerdictCase{
            "expired_by_its_offset",
            status_with({result("Versetzt", "hide", {"home"}, "2026-12-15T08:30:00+01:00")}),
            "home",
            FilterAction::kNone,
            {}},
        VerdictCase{"unreadable_end_counts",
                    status_with({result("Unlesbar", "warn", {"home"}, "morgen")}),
                    "home",
                    FilterAction::kWarn,
                    {"Unlesbar"}},
        VerdictCase{"strictest_wins_and_names_its_filters",
                    status_with({result("B", "blur"), result("W1", "warn"), result("W2", "warn"),
                                 result("W1", "warn")}),
                    "home",
                    FilterAction::kWarn,
                    {"W1", "W2"}},
        VerdictCase{"expired_hide_leaves_the_warning",
                    status_with({result("Alt", "hide", {"home"}, "2001-01-01T00:00:00Z"),
                                 result("Spoiler", "warn")}),
                    "home",
                    FilterAction::kWarn,
                    {"Spoiler"}},
        VerdictCase{"boosted_status_hides_a_clean_boost",
                    boost_of_quote({}, {result("Geteilt", "hide")}, {}),
                    "home",
                    FilterAction::kHide,
                    {"Geteilt"}},
        VerdictCase{"quote_warns_where_the_boost_blurs",
                    boost_of_quote({result("Aussen", "blur")}, {result("Innen", "blur")},
                                   {result("Zitat", "warn")}),
                    "home",
                    FilterAction::kWarn,
                    {"Zitat"}},
        VerdictCase{"boost_hides_where_the_quote_warns",
                    boost_of_quote({}, {result("Innen", "hide")}, {result("Zitat", "warn")}),
                    "home",
                    FilterAction::kHide,
                    {"Innen"}},
        VerdictCase{"quote_of_the_status_itself",
                    Json{{"quote", {{"quoted_status", status_with({result("Q", "blur")})}}}},
                    "home",
                    FilterAction::kBlur,
                    {"Q"}},
        VerdictCase{"not_an_object",
                    Json::array({status_with({result("X", "hide")}), 1}),
                    "home",
                    FilterAction::kNone,
                    {}}),
    [](const auto& info) { return info.param.name; });

TEST(NotificationVerdict, OfItsStatusInTheNotificationsContext) {
  // The hide result is meant for home alone and would win if it counted. Getting blur therefore
  // proves that the notifications context was used and that the stricter result was dropped before
  // the comparison.
  const Json mention = {{"type", "mention"},
                        {"status", status_with({result("Nur Start", "hide", {"home"}),
                                                result("Meldung", "blur", {"notifications"})})}};
  const FilterVerdict verdict = notification_filter_verdict(mention, kNow);
  EXPECT_EQ(verdict.action, FilterAction::kBlur);
  EXPECT_EQ(verdict.titles, std::vector<std::string>{"Meldung"});
  // A notification with no status at all and one whose status is null both end in no action
  // instead of an error.
  EXPECT_EQ(notification_filter_verdict(Json{{"type", "follow"}}, kNow).action,
            FilterAction::kNone);
  EXPECT_EQ(
      notification_filter_verdict(Json{{"type", "mention"}, {"status", nullptr}}, kNow).action,
      FilterAction::kNone);
}

TEST(ApplyFilter, WarnReplacesTheTextBlurMarksTheFooterBothDropThePictures) {
  // The draft stays constant and each case below works on its own copy, so the changes of one
  // action cannot hide a failure of the next. Each field the cases compare is filled here; an
  // empty one could not show that it was cleared or kept.
  const ItemDraft draft{.title = "Anna",
                        .body = "Geheimer Text",
                        .timestamp = "2026-12-15T08:00:00Z",
                        .footer = "Mastodon",
                        .url = "https://link.example/",
                        .video = true,
                        .avatar_url = "https://a.example/anna.png",
                        .picture_urls = {"https://p.example/1.png"}};

  ItemDraft warned = draft;
  // The titles are joined with a comma and a space in the order of the verdict, after the word
  // "Gefiltert: ". Title, avatar, link and footer stay, so the reader still sees who wrote the
  // item and can open it.
  apply_filter(warned, FilterVerdict{FilterAction::kWarn, {"Spoiler", "Politik"}});
  EXPECT_EQ(warned.body, "Gefiltert: Spoiler, Politik");
  EXPECT_TRUE(warned.picture_urls.empty());
  EXPECT_EQ(warned.footer, "Mastodon");
  EXPECT_EQ(warned.title, draft.title);
  EXPECT_EQ(warned.avatar_url, draft.avatar_url);
  EXPECT_EQ(warned.url, draft.url);

  ItemDraft blurred = draft;
  // Blur is aimed at the media only: the body stays readable and the note goes to the end of the
  // footer. The filter's title "Bilder" appears in neither, unlike with a warning.
  apply_filter(blurred, FilterVerdict{FilterAction::kBlur, {"Bilder"}});
  EXPECT_EQ(blurred.body, "Geheimer Text");
  EXPECT_TRUE(blurred.picture_urls.empty());
  EXPECT_EQ(blurred.footer, "Mastodon (Medien gefiltert)");
  EXPECT_EQ(blurred.avatar_url, draft.avatar_url);

  // A verdict made with no arguments must leave the draft alone, so a caller can pass each verdict
  // on without asking first whether something was filtered.
  ItemDraft kept = draft;
  apply_filter(kept, FilterVerdict{});
  EXPECT_EQ(kept.body, draft.body);
  EXPECT_EQ(kept.picture_urls, draft.picture_urls);
  EXPECT_EQ(kept.footer, draft.footer);
}

}  // namespace
}  // namespace vandrell
