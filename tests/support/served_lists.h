// Lists as the loopback instance serves them to the daemon and to the dry
// run: statuses with fixed times, a home page with the server's filters
// on it, and the notification request the daemon makes.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "text/item_fields.h"

namespace vandrell::testing {

// A home-timeline status with a fixed time, text "Text {id}" and author `name`.
inline Json status(const std::string& id, const std::string& name, const std::string& avatar = "") {
  return Json{{"id", id},
              {"content", "<p>Text " + id + "</p>"},
              {"created_at", "2026-12-15T08:00:00.000Z"},
              {"account", {{"acct", name}, {"display_name", name}, {"avatar", avatar}}}};
}

// What each notification request of the daemon carries after its
// "types[]": every type it names, as understood ("supported_types[]").
inline std::string supported_types_query() {
  std::string query;
  for (const std::string& type : supported_notification_types()) {
    query += "&supported_types[]=" + type;
  }
  return query;
}

// The notification request with `tail` ("&since_id=7", …) after the types.
inline std::string notifications_request(const std::string& tail = "") {
  return "/api/v1/notifications?limit=20" + supported_types_query() + tail;
}

// One result of "filtered" as Mastodon 4.x sends it; no end date unless given.
inline Json filter_result(const std::string& title, const std::string& action,
                          const Json& contexts = Json::array({"home"}),
                          const Json& expires_at = nullptr) {
  return Json{{"filter",
               {{"id", title},
                {"title", title},
                {"context", contexts},
                {"filter_action", action},
                {"expires_at", expires_at}}},
              {"keyword_matches", Json::array({"wort"})},
              {"status_matches", nullptr}};
}

// Statuses 100 to 106 of author "u" (newest first), each with the picture
// `{pictures}/{id}.png`, as the user's filters mark them:
//   106 hidden (the newest: the marker must still move past it);
//   105 warned ("Spoiler") and blurred: the warning wins;
//   104 blurred ("Bilder");
//   103 hidden only in the notifications: shown;
//   102 a boost of a status hidden ("Politik"): hidden;
//   101 hidden by a filter that expired in 2001: shown;
//   100 blurred itself, its quoted status warned ("Zitat"): warned.
inline Json filtered_home(const std::string& pictures) {
  const auto with_picture = [&pictures](const std::string& id, const std::vector<Json>& results) {
    Json entry = status(id, "u");
    entry["media_attachments"] = {{{"type", "image"}, {"url", pictures + "/" + id + ".png"}}};
    entry["filtered"] = results;
    return entry;
  };
  Json boost = with_picture("102", {});
  boost["reblog"] = with_picture("92", {filter_result("Politik", "hide")});
  Json quote = with_picture("100", {filter_result("Aussen", "blur")});
  quote["quote"] = {{"state", "accepted"},
                    {"quoted_status", with_picture("90", {filter_result("Zitat", "warn")})}};
  return Json::array({
      with_picture("106", {filter_result("Politik", "hide")}),
      with_picture("105", {filter_result("Bilder", "blur"), filter_result("Spoiler", "warn")}),
      with_picture("104", {filter_result("Bilder", "blur")}),
      with_picture("103", {filter_result("Nur Meldungen", "hide", {"notifications"})}),
      boost,
      with_picture("101", {filter_result("Alt", "hide", {"home"}, "2001-01-01T00:00:00.000Z")}),
      quote,
  });
}

}  // namespace vandrell::testing
