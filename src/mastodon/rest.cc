#include "mastodon/rest.h"

#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "base/hex.h"
#include "base/secrets.h"
#include "base/utf8.h"

namespace vandrell {
namespace {

// Server text in an error message is cut like the start of a body.
constexpr std::size_t kQuotedScalars = 120;

constexpr std::size_t kWholeDocument = std::numeric_limits<std::size_t>::max();
// No text of an answer needs more: a long string, however made, is cut as
// it is read. A status's HTML gets more room, since its tags shrink: what
// shows in full today must not be cut.
constexpr StringCuts kAnswerCuts{32 * 1024, "content", 128 * 1024};

}  // namespace

Error refusal_error(long status, const std::string& body_text,
                    const std::vector<std::string>& secrets) {
  std::string message;
  const Result<Json> parsed = parse_json(body_text);
  const Json* error = parsed ? find_member(*parsed, "error") : nullptr;
  if (error != nullptr && error->is_string()) {
    message = first_scalars(hide_secrets(error->get<std::string>(), secrets), kQuotedScalars);
  } else {
    message = first_scalars(hide_secrets(body_text, secrets), kQuotedScalars);
  }
  return Error{std::to_string(status) + ": " + message};
}

std::optional<Refusal> read_refusal(const Error& error) {
  const std::string& text = error.message();
  // refusal_error writes the three digits of an HTTP status first.
  if (text.size() < 5 || text.compare(3, 2, ": ") != 0) return {};
  long status = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
    status = status * 10 + (text[i] - '0');
  }
  return Refusal{status, text.substr(5)};
}

namespace {

// Valid UTF-8 is taken as it is; only a body with invalid sequences is
// copied to have them replaced.
std::string valid_utf8(std::string bytes) {
  return is_valid_utf8(bytes) ? std::move(bytes) : to_valid_utf8(bytes);
}

// An answer as the reader takes it: valid UTF-8 as it came, else repaired
// with its strings cut to what the reader keeps, so that invalid bytes,
// which triple, never cost more than the answer's own size.
std::string json_text(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return repaired_json_text(bytes, longest_escaped_string(kAnswerCuts));
}

// The fields of a form body whose values are secrets.
constexpr std::string_view kSecretFields[] = {"code", "client_secret", "token"};

// The token of a Bearer authorization, when there is one.
std::vector<std::string> bearer_secrets(const std::optional<std::string>& token) {
  if (!token) return {};
  return {*token};
}

std::vector<std::string> form_secrets(const std::vector<FormField>& fields) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : fields) {
    for (const std::string_view secret_field : kSecretFields) {
      if (name == secret_field) secrets.push_back(value);
    }
  }
  return secrets;
}

// Sends `request`, reads the answer within the body limit and checks its
// status; of a top-level array only the first `keep` elements are built.
asio::awaitable<Result<Json>> answer_json(HttpsClient client, HttpRequest request, std::size_t keep,
                                          std::vector<std::string> secrets) {
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  Result<HttpResponse> response = co_await client.send(std::move(request));
  if (!response) co_return response.error();
  const long status = response->status();
  if (status < 200 || status > 299) {
    // A refusal needs only its start: a long one is cut at the limit.
    Result<std::string> head = co_await response->read_head_of_body();
    if (!head) co_return head.error();
    co_return refusal_error(status, valid_utf8(std::move(*head)), secrets);
  }
  Result<std::string> body = co_await response->read_all();
  if (!body) co_return body.error();
  // The received bytes are gone once repaired, before the tree is built.
  const std::string text = json_text(std::move(*body));
  co_return parse_json(text, keep, kAnswerCuts);
}

// answer_json with `secrets` hidden in every error, whatever its source:
// the client's and the JSON reader's texts may quote the request or the
// answer too.
asio::awaitable<Result<Json>> request_json(HttpsClient client, HttpRequest request,
                                           std::size_t keep, std::vector<std::string> secrets) {
  Result<Json> answer = co_await answer_json(std::move(client), std::move(request), keep, secrets);
  if (!answer) co_return hide_secrets(answer.error(), secrets);
  co_return answer;
}

asio::awaitable<Result<Json>> get_json_keeping(HttpsClient client, std::string url,
                                               std::optional<std::string> token, std::size_t keep) {
  HttpRequest request{std::move(url), std::nullopt};
  if (token) request.authorization = "Bearer " + *token;
  std::vector<std::string> secrets = bearer_secrets(token);
  co_return co_await request_json(std::move(client), std::move(request), keep, std::move(secrets));
}

}  // namespace

asio::awaitable<Result<Json>> get_json(HttpsClient client, std::string url,
                                       std::optional<std::string> token) {
  co_return co_await get_json_keeping(std::move(client), std::move(url), std::move(token),
                                      kWholeDocument);
}

asio::awaitable<Result<Json>> post_form(HttpsClient client, std::string url,
                                        std::vector<FormField> fields) {
  HttpRequest request{std::move(url), std::nullopt};
  request.form = form_encode(fields);
  std::vector<std::string> secrets = form_secrets(fields);
  co_return co_await request_json(std::move(client), std::move(request), kWholeDocument,
                                  std::move(secrets));
}

asio::awaitable<Result<std::vector<Json>>> get_list(HttpsClient client, std::string url,
                                                    std::optional<std::string> token,
                                                    std::string since) {
  if (!since.empty()) url += "&since_id=" + percent_encode(since);
  const std::vector<std::string> secrets = bearer_secrets(token);
  Result<Json> value =
      co_await get_json_keeping(std::move(client), std::move(url), std::move(token), kListEntries);
  if (!value) co_return value.error();
  if (!value->is_array()) {
    co_return Error{"unerwartete Antwort: " +
                    first_scalars(hide_secrets(compact_json(*value), secrets), kQuotedScalars)};
  }
  co_return std::vector<Json>(std::make_move_iterator(value->begin()),
                              std::make_move_iterator(value->end()));
}

std::string home_url(const std::string& instance) {
  return "https://" + instance + "/api/v1/timelines/home?limit=20";
}

std::string notifications_url(const std::string& instance) {
  return "https://" + instance + "/api/v1/notifications?limit=20";
}

asio::awaitable<Result<std::vector<Json>>> fetch_home(HttpsClient client, std::string instance,
                                                      std::string token, std::string marker) {
  std::string url = home_url(instance);
  std::optional<std::string> bearer{std::move(token)};
  co_return co_await get_list(std::move(client), std::move(url), std::move(bearer),
                              std::move(marker));
}

asio::awaitable<Result<std::vector<Json>>> fetch_notifications(HttpsClient client,
                                                               std::string instance,
                                                               std::string token,
                                                               std::string marker) {
  std::string url = notifications_url(instance);
  std::optional<std::string> bearer{std::move(token)};
  co_return co_await get_list(std::move(client), std::move(url), std::move(bearer),
                              std::move(marker));
}

asio::awaitable<Result<Json>> fetch_instance(HttpsClient client, std::string host) {
  std::string url = "https://" + host + "/api/v1/instance";
  std::optional<std::string> no_token;
  co_return co_await get_json(std::move(client), std::move(url), std::move(no_token));
}

}  // namespace vandrell
