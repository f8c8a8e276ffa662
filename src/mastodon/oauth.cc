#include "mastodon/oauth.h"

#include <vector>

#include "mastodon/rest.h"
#include "mastodon/url.h"

namespace vandrell {
namespace {

constexpr std::string_view kScope = "read";

// A member that must be a non-empty string. Its value is never put into
// the error: it may be a secret.
Result<std::string> required_text(const Json& answer, std::string_view key) {
  std::string value = string_member(answer, key);
  if (value.empty()) return Error{"Antwort ohne " + std::string{key}};
  return value;
}

}  // namespace

Json registration_json(const AppRegistration& app) {
  return Json{{"client_id", app.client_id},
              {"client_secret", app.client_secret},
              {"instance", app.instance}};
}

std::optional<AppRegistration> registration_from_json(const Json& value) {
  AppRegistration app{string_member(value, "instance"), string_member(value, "client_id"),
                      string_member(value, "client_secret")};
  if (app.instance.empty() || app.client_id.empty() || app.client_secret.empty()) return {};
  return app;
}

asio::awaitable<Result<AppRegistration>> register_app(HttpsClient client, std::string instance) {
  std::string url = "https://" + instance + "/api/v1/apps";
  std::vector<FormField> fields{{"client_name", "vandrell"},
                                {"redirect_uris", std::string{kOutOfBandRedirect}},
                                {"scopes", std::string{kScope}}};
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  Result<std::string> id = required_text(*answer, "client_id");
  if (!id) co_return id.error();
  Result<std::string> secret = required_text(*answer, "client_secret");
  if (!secret) co_return secret.error();
  co_return AppRegistration{std::move(instance), std::move(*id), std::move(*secret)};
}

std::string authorize_url(const AppRegistration& app) {
  return "https://" + app.instance + "/oauth/authorize?" +
         form_encode({{"client_id", app.client_id},
                      {"scope", std::string{kScope}},
                      {"redirect_uri", std::string{kOutOfBandRedirect}},
                      {"response_type", "code"}});
}

asio::awaitable<Result<std::string>> request_token(HttpsClient client, AppRegistration app,
                                                   std::string code) {
  std::string url = "https://" + app.instance + "/oauth/token";
  std::vector<FormField> fields{{"grant_type", "authorization_code"},
                                {"code", std::move(code)},
                                {"client_id", app.client_id},
                                {"client_secret", app.client_secret},
                                {"redirect_uri", std::string{kOutOfBandRedirect}},
                                {"scope", std::string{kScope}}};
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  co_return required_text(*answer, "access_token");
}

asio::awaitable<Result<std::string>> verify_credentials(HttpsClient client, std::string instance,
                                                        std::string token) {
  std::string url = "https://" + instance + "/api/v1/accounts/verify_credentials";
  std::optional<std::string> bearer{std::move(token)};
  const Result<Json> answer = co_await get_json(std::move(client), std::move(url), bearer);
  if (!answer) co_return answer.error();
  co_return required_text(*answer, "acct");
}

asio::awaitable<Status> revoke_token(HttpsClient client, AppRegistration app, std::string token) {
  std::string url = "https://" + app.instance + "/oauth/revoke";
  std::vector<FormField> fields{{"token", std::move(token)},
                                {"client_id", app.client_id},
                                {"client_secret", app.client_secret}};
  const Result<Json> answer = co_await post_form(std::move(client), std::move(url), fields);
  if (!answer) co_return answer.error();
  co_return Ok{};
}

}  // namespace vandrell
