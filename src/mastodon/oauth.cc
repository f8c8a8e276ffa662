/*
 * Builds the form and bearer requests of a login and takes from the JSON answers only values that
 * pass a check. The registration from register_app feeds authorize_url and request_token, and the
 * token from there goes to verify_credentials and revoke_token. These coroutines hand a failed
 * request's error on to the caller, while check_registration turns every outcome into kept or
 * vanished.
 */
#include "mastodon/oauth.h"

#include <algorithm>
#include <vector>

#include "mastodon/rest.h"
#include "mastodon/url.h"

namespace vandrell {
namespace {

// Shared by the registration, the link and both token requests, because an OAuth server may refuse
// a scope that the registration does not cover.
constexpr std::string_view kScope = "read";

// The longest login value kept: real ones are a few dozen characters, and
// the file that holds them must stay small enough to be read again.
constexpr std::size_t kLoginValueMax = 1024;

// Plain ASCII ranges, so the result depends on no locale and a negative char is simply refused.
bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_user_character(char c) {
  return is_letter_or_digit(c) || c == '_' || c == '.' || c == '-';
}

// Labels of letters, digits and "-" between dots: a host name, an IDN one
// in its punycode form.
bool valid_host_name(std::string_view host) {
  // Counts the characters since the last dot. Zero at a dot refuses "a..b" and ".a"; zero at the
  // end refuses "a." and the empty name.
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (is_letter_or_digit(c) || c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

// A member that must be a string; `valid` checks its value. Its value is
// never put into the error: it may be a secret.
Result<std::string> checked_text(const Json& answer, std::string_view key,
                                 bool (*valid)(std::string_view)) {
  // A missing member, one of another type and an empty string give the same "Antwort ohne" error,
  // so `valid` is only asked about text that is there.
  const Json* member = find_member(answer, key);
  if (member == nullptr || !member->is_string()) return Error{"Antwort ohne " + std::string{key}};
  std::string value = member->get<std::string>();
  if (value.empty()) return Error{"Antwort ohne " + std::string{key}};
  if (!valid(value)) return Error{"Antwort mit ungueltigem " + std::string{key}};
  return value;
}

}  // namespace

bool valid_login_value(std::string_view value) {
  if (value.empty() || value.size() > kLoginValueMax) return false;
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
  // 0x7f). Line breaks fail too, so an accepted token cannot split the Authorization header.
  return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool valid_acct(std::string_view acct) {
  if (acct.empty() || acct.size() > kLoginValueMax) return false;
  const std::size_t at = acct.find('@');
  const std::string_view user = acct.substr(0, at);
  if (user.empty() || !std::all_of(user.begin(), user.end(), is_user_character)) return false;
  return at == std::string_view::npos || valid_host_name(acct.substr(at + 1));
}

Json registration_json(const AppRegistration& app) {
  // registration_from_json looks up these same names; renaming one here alone makes a saved
  // registration read back as nothing.
  return Json{{"client_id", app.client_id},
              {"client_secret", app.client_secret},
              {"instance", app.instance}};
}

std::optional<AppRegistration> registration_from_json(const Json& value) {
  // Filled by position in the order of the struct's fields. All three are strings, so a swap would
  // still compile.
  AppRegistration app{string_member(value, "instance"), string_member(value, "client_id"),
                      string_member(value, "client_secret")};
  if (app.instance.empty() || app.client_id.empty() || app.client_secret.empty()) return {};
  return app;
}

asio::awaitable<Result<AppRegistration>> register_app(HttpsClient client, std::string instance) {
  // Copies the instance into the URL, as the returned registration takes the original at the end.
  std::string url = "https://" + instance + "/api/v1/apps";
  std::vector<FormField> fields{{"client_name", "vandrell"},
                                {"redirect_uris", std::string{kOutOfBandRedirect}},
                                {"scopes", std::string{kScope}}};
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  Result<std::string> id = checked_text(*answer, "client_id", valid_login_value);
  if (!id) co_return id.error();
  Result<std::string> secret = checked_text(*answer, "client_secret", valid_login_value);
  if (!secret) co_return secret.error();
  co_return AppRegistration{std::move(instance), std::move(*id), std::move(*secret)};
}

std::string authorize_url(const AppRegistration& app) {
  // form_encode also escapes the colons of the redirect URI, which must be the one given at
  // registration.
  return "https://" + app.instance + "/oauth/authorize?" +
         form_encode({{"client_id", app.client_id},
                      {"scope", std::string{kScope}},
                      {"redirect_uri", std::string{kOutOfBandRedirect}},
                      {"response_type", "code"}});
}

asio::awaitable<Result<std::string>> request_token(HttpsClient client, AppRegistration app,
                                                   std::string code) {
  std::string url = "https://" + app.instance + "/oauth/token";
  // OAuth wants the redirect_uri of the link repeated here; a different one gets the code refused.
  std::vector<FormField> fields{{"grant_type", "authorization_code"},
                                {"code", std::move(code)},
                                {"client_id", app.client_id},
                                {"client_secret", app.client_secret},
                                {"redirect_uri", std::string{kOutOfBandRedirect}},
                                {"scope", std::string{kScope}}};
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  co_return checked_text(*answer, "access_token", valid_login_value);
}

asio::awaitable<Result<std::string>> verify_credentials(HttpsClient client, std::string instance,
                                                        std::string token) {
  std::string url = "https://" + instance + "/api/v1/accounts/verify_credentials";
  std::optional<std::string> bearer{std::move(token)};
  const Result<Json> answer = co_await get_json(std::move(client), std::move(url), bearer);
  if (!answer) co_return answer.error();
  // Mastodon gives a local account's acct without a host, so a plain "anna" must pass as well.
  co_return checked_text(*answer, "acct", valid_acct);
}

asio::awaitable<Status> revoke_token(HttpsClient client, AppRegistration app, std::string token) {
  std::string url = "https://" + app.instance + "/oauth/revoke";
  std::vector<FormField> fields{{"token", std::move(token)},
                                {"client_id", app.client_id},
                                {"client_secret", app.client_secret}};
  // Only the error matters; the content of a successful answer is not looked at.
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  co_return Ok{};
}

asio::awaitable<RegistrationCheck> check_registration(HttpsClient client, AppRegistration app) {
  std::string url = "https://" + app.instance + "/oauth/token";
  std::vector<FormField> fields{{"grant_type", "client_credentials"},
                                {"client_id", app.client_id},
                                {"client_secret", app.client_secret},
                                {"scope", std::string{kScope}}};
  // The client is copied here, not moved, because the revocation below needs it again.
  const Result<Json> answer = co_await post_form(client, std::move(url), fields);
  if (!answer) {
    const std::optional<Refusal> refusal = read_refusal(answer.error());
    // Either sign is enough: a 401 with any message, or "invalid_client" under another status such
    // as 400. When read_refusal finds no refusal in the error, the registration counts as kept.
    const bool vanished =
        refusal && (refusal->status == 401 || refusal->message == "invalid_client");
    co_return vanished ? RegistrationCheck::kVanished : RegistrationCheck::kKept;
  }
  // A token that only proved the registration must not stay valid.
  Result<std::string> token = checked_text(*answer, "access_token", valid_login_value);
  // An answer without a usable token leaves nothing to revoke and still ends in kKept, since the
  // request itself was not refused.
  if (token) {
    // Named values only: the g++ 12 coroutine rule in base/runtime.h.
    std::string value = std::move(*token);
    const Status revoked =
        co_await revoke_token(std::move(client), std::move(app), std::move(value));
    static_cast<void>(revoked);
  }
  co_return RegistrationCheck::kKept;
}

}  // namespace vandrell
