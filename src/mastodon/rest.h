// The REST requests to the Mastodon instance: fetch a URL, check the status
// and read the answer as one JSON value. Answers are generic JSON trees;
// failures are error values whose chain tells the whole story (the
// client's texts, "{status}: {message}" for a refused request, the JSON
// reader's position, "unerwartete Antwort: {}"). The secrets a request
// carries (its token, and the code, client secret and token of a form) are
// replaced by "[geheim]" in every error text, before any cut: a server may
// repeat them. Nothing is logged or retried here. Loop thread; no state
// between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/https_client.h"
#include "mastodon/url.h"

namespace vandrell {

// The entries of a list answer that are built: the request asks for
// twenty, and a server that sends more does not get them all posted.
inline constexpr std::size_t kListEntries = 20;

// GETs `url`, with "Authorization: Bearer {token}" when a token is given
// (also an empty one), and parses the 2xx answer as one JSON document.
asio::awaitable<Result<Json>> get_json(HttpsClient client, std::string url,
                                       std::optional<std::string> token);

// POSTs `fields` form-encoded to `url`, with the same reading of the
// answer as get_json. A 3xx answer is not followed and fails like any
// other status outside 2xx.
asio::awaitable<Result<Json>> post_form(HttpsClient client, std::string url,
                                        std::vector<FormField> fields);

// get_json with "&since_id={since}" appended, percent-encoded, when `since`
// is not empty; the answer must be a JSON array, whose elements come back
// in server order. "unerwartete Antwort: {}" shows the first 120
// characters of any other value.
asio::awaitable<Result<std::vector<Json>>> get_list(HttpsClient client, std::string url,
                                                    std::optional<std::string> token,
                                                    std::string since);

// The URLs of the two lists, with their page size.
std::string home_url(const std::string& instance);           // .../timelines/home?limit=20
std::string notifications_url(const std::string& instance);  // .../notifications?limit=20

// "https://{instance}/api/v1/timelines/home?limit=20", newest first.
asio::awaitable<Result<std::vector<Json>>> fetch_home(HttpsClient client, std::string instance,
                                                      std::string token, std::string marker);

// "https://{instance}/api/v1/notifications?limit=20", newest first.
asio::awaitable<Result<std::vector<Json>>> fetch_notifications(HttpsClient client,
                                                               std::string instance,
                                                               std::string token,
                                                               std::string marker);

// "https://{host}/api/v1/instance", without a token.
asio::awaitable<Result<Json>> fetch_instance(HttpsClient client, std::string host);

// The error for a refused request: "{status}: {message}", the message
// being the body's JSON "error" string, else the body, either cut to its
// first 120 characters; `secrets` hidden before the cut.
Error refusal_error(long status, const std::string& body_text,
                    const std::vector<std::string>& secrets = {});

// A refusal read back from the error refusal_error made (its own message,
// not its sources): the status and the message after "{status}: ";
// nothing for any other error. For a caller that must tell one refusal
// from another, such as an OAuth client the instance no longer knows.
struct Refusal {
  long status = 0;
  std::string message;
};
std::optional<Refusal> read_refusal(const Error& error);

}  // namespace vandrell
