// The link of a status: a status as JSON, or, when the input is no JSON,
// the input as the status's HTML content, so that the link scan sees raw
// markup too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "text/html_text.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

constexpr std::string_view kInstance = "mastodon.example";

void check_link(const Json& status) {
  const std::string anywhere = item_link(status, "");
  const std::string link = item_link(status, kInstance);
  const Json* card = find_member(status, "card");
  const std::string card_url = card != nullptr ? string_member(*card, "url") : "";
  if (!card_url.empty()) {
    check(link == decode_entities(card_url), "a card's url comes first");
    check(anywhere == link, "the card does not depend on the instance");
    return;
  }
  check(link.find("/tags/") == std::string::npos, "no tag page");
  check(link.find("//mastodon.example/@") == std::string::npos, "no own profile");
  check(link.size() <= string_member(status, "content").size(), "the link is part of the content");
  // Only profile links of the own instance are left out: without an
  // instance every link the scan takes stays a candidate.
  if (!link.empty()) check(!anywhere.empty(), "a link on the own instance is not a profile");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (Result<Json> status = parse_json(input)) {
    check_link(*status);
  } else {
    check_link(Json{{"content", std::string{input}}});
  }
  return 0;
}
