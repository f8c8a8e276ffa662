// The sample instance's OAuth as tests/servers/https_server.py plays it:
// its fixed values, and what the server recorded.
#pragma once

#include <string>

#include "base/json.h"
#include "support/https_server.h"

namespace vandrell::testing::sample_oauth {

inline constexpr const char* kSecret = "beispiel-client-geheimnis";  // the client's secret
inline constexpr const char* kCode = "beispiel-code";                // the one code it takes
inline constexpr const char* kToken = "beispiel-zugangstoken";       // the token it issues
// The token of a client-credentials grant: a registration's check.
inline constexpr const char* kAppToken = "beispiel-app-token";

// The JSON of one of the server's own paths ("/_/oauth": the tokens issued
// and revoked, and each revocation's token and client_id; "/_/log": the
// requests), asked with the program's client.
Json ask(const HttpsServer& server, const std::string& path);

}  // namespace vandrell::testing::sample_oauth
