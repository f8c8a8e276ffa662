/*
 * Fetches both timelines' markers in one request and reduces each to a text id, which a caller can
 * then hold against an entry's id. Only a failed request is an error; an answer without markers
 * succeeds with empty strings.
 */
#include "mastodon/read_markers.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "mastodon/rest.h"

namespace vandrell {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The "last_read_id" of one timeline's marker, as text.
std::string last_read_id(const Json& answer, std::string_view timeline) {
  const Json* marker = find_member(answer, timeline);
  const Json* id = marker != nullptr ? find_member(*marker, "last_read_id") : nullptr;
  if (id == nullptr) return {};
  if (id->is_string()) return id->get<std::string>();
  // An id sent as the number 42 becomes the text "42", so both JSON forms compare alike later.
  if (id->is_number_integer()) return compact_json(*id);
  return {};
}

}  // namespace

asio::awaitable<Result<ReadMarkers>> fetch_read_markers(HttpsClient client, std::string instance,
                                                        std::string token) {
  std::string url =
      "https://" + instance + "/api/v1/markers?timeline[]=home&timeline[]=notifications";
  std::optional<std::string> bearer{std::move(token)};
  Result<Json> answer = co_await get_json(std::move(client), std::move(url), std::move(bearer));
  if (!answer) co_return answer.error();
  co_return ReadMarkers{last_read_id(*answer, "home"), last_read_id(*answer, "notifications")};
}

bool id_at_or_below(std::string_view id, std::string_view marker) {
  if (!all_digits(id) || !all_digits(marker)) return false;
  // Text order alone would put "10" below "9"; the shorter id is the smaller number. No integer is
  // parsed, so long ids cannot overflow.
  if (id.size() != marker.size()) return id.size() < marker.size();
  return id <= marker;
}

}  // namespace vandrell
