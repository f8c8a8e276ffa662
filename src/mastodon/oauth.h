// Logging in to a Mastodon instance with OAuth: register this program as a
// client application, the link where the user allows it and gets a code,
// the exchange of that code for an access token, the account that the
// token belongs to, and revoking the token. The user copies the code by
// hand (out-of-band redirect), so no local web server is needed. Client
// secrets and tokens travel only in form bodies and headers, never in a
// URL, and no error text repeats them. Loop thread; no state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/https_client.h"

namespace vandrell {

// The redirect URI of a code that is shown to the user instead of sent.
inline constexpr std::string_view kOutOfBandRedirect = "urn:ietf:wg:oauth:2.0:oob";

// A client registration on one instance.
struct AppRegistration {
  std::string instance;
  std::string client_id;
  std::string client_secret;
};

// What a login keeps from the instance's answers: client_id, client_secret
// and access_token of 1 to 1024 bytes of printable ASCII without space; an
// acct of 1 to 1024 bytes of letters, digits, "_", "." and "-", optionally
// followed by one "@" and a host name (an IDN one as punycode). A value
// outside these fails with "Antwort mit ungueltigem {member}".
bool valid_login_value(std::string_view value);
bool valid_acct(std::string_view acct);

// The registration as a JSON object, and back (nothing when a member is
// missing or empty).
Json registration_json(const AppRegistration& app);
std::optional<AppRegistration> registration_from_json(const Json& value);

// POST https://{instance}/api/v1/apps: registers "vandrell" with scope read.
asio::awaitable<Result<AppRegistration>> register_app(HttpsClient client, std::string instance);

// https://{instance}/oauth/authorize?client_id=..&scope=read&redirect_uri=..&response_type=code
std::string authorize_url(const AppRegistration& app);

// POST https://{instance}/oauth/token: the access token for `code`.
asio::awaitable<Result<std::string>> request_token(HttpsClient client, AppRegistration app,
                                                   std::string code);

// GET https://{instance}/api/v1/accounts/verify_credentials: the "acct" of
// the token's account.
asio::awaitable<Result<std::string>> verify_credentials(HttpsClient client, std::string instance,
                                                        std::string token);

// POST https://{instance}/oauth/revoke: the token stops working.
asio::awaitable<Status> revoke_token(HttpsClient client, AppRegistration app, std::string token);

// Whether the instance still knows a stored registration. Instances drop
// them (Mastodon before 4.3 removed unused ones, snac removes one with its
// last token), and a link with a dropped client_id fails in the user's
// browser, out of the program's sight.
enum class RegistrationCheck {
  kKept,     // known, or no sure sign of the contrary
  kVanished  // refused as invalid_client or with 401
};

// POST https://{instance}/oauth/token with grant_type=client_credentials,
// the registration's id and secret and scope read, without a
// redirect_uri (snac drops a registration without a login that is asked
// for a token with one). Only "invalid_client" or a 401 is kVanished:
// another refusal (unsupported_grant_type) or a failure to ask is kKept.
// The token of an answer is revoked at once; its revocation's outcome is
// not the check's.
asio::awaitable<RegistrationCheck> check_registration(HttpsClient client, AppRegistration app);

}  // namespace vandrell
