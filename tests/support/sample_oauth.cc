/*
 * Fetches one of the test server's own paths on an event loop made for that single request,
 * sending no token. A failed request marks the test as failed but returns a default Json instead
 * of throwing.
 */
#include "support/sample_oauth.h"

#include <optional>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "mastodon/rest.h"
#include "support/curl_global.h"
#include "support/run_loop.h"

namespace vandrell::testing::sample_oauth {

Json ask(const HttpsServer& server, const std::string& path) {
  asio::io_context loop;
  Result<HttpsClient> client = make_client(curl_global(), loop);
  std::optional<std::string> no_token;
  Result<Json> answer = run_loop(loop, get_json(*client, server.url(path), no_token));
  EXPECT_TRUE(answer.ok()) << error_chain(answer.error());
  return answer ? *answer : Json{};
}

}  // namespace vandrell::testing::sample_oauth
