/*
 * Fetches the test server's echo path through HttpsClient and checks the fixed request headers and
 * the protocol settled by ALPN. The fixture's get builds a client on the shared io_context, runs
 * the fetch coroutine through run_loop until it has a result, and hands back a Fetched holding
 * either the response's parts or the flattened error chain. The test can therefore compare plain
 * values without handling a coroutine or a Result itself.
 */
#include "https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "error.h"
#include "json.h"
#include "support/https_server.h"
#include "support/run_loop.h"

namespace vandrell {
namespace {

using testing::HttpsServer;
using testing::run_loop;
using testing::ServerOptions;

struct Fetched {
  long status = 0;
  std::string url;
  std::string body;
  std::optional<std::uint64_t> content_length;
  std::string error;  // error_chain, empty on success
};

// Client and request are taken by value, so the coroutine frame owns them across its suspensions.
// If only the body fails, status, url and content_length stay filled beside the error.
asio::awaitable<Fetched> fetch(HttpsClient client, HttpRequest request) {
  Fetched out;
  Result<HttpResponse> response = co_await client.send(std::move(request));
  if (!response) {
    out.error = error_chain(response.error());
    co_return out;
  }
  out.status = response->status();
  out.url = response->url();
  out.content_length = response->content_length();
  Result<std::string> body = co_await response->read_all();
  if (!body) {
    out.error = error_chain(body.error());
  } else {
    out.body = std::move(*body);
  }
  co_return out;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  // Each call makes its own client, so no pooled connection carries over from one get to the next.
  Fetched get(const std::string& url, std::optional<std::string> authorization = {},
              ClientLimits limits = {}) {
    Result<HttpsClient> client = make_client(loop_, limits);
    EXPECT_TRUE(client.ok());
    return run_loop(loop_, fetch(*client, HttpRequest{url, std::move(authorization)}));
  }
  Json echo_headers(const Fetched& fetched) {
    EXPECT_EQ(fetched.error, "");
    const Result<Json> echo = parse_json(fetched.body);
    EXPECT_TRUE(echo.ok()) << fetched.body;
    return echo ? (*echo)["headers"] : Json{};
  }

  asio::io_context loop_;
  HttpsServer server_;
};

TEST_F(HttpsClientTest, SendsTheFixedHeadersOverHttp11) {
  const Fetched fetched = get(server_.url("/_/echo"));
  ASSERT_EQ(fetched.error, "");
  EXPECT_EQ(fetched.status, 200);
  const Json echo = *parse_json(fetched.body);
  EXPECT_EQ(echo["headers"]["user-agent"], "vandrell (Harmattan)");
  EXPECT_EQ(echo["headers"]["accept"], "*/*");
  EXPECT_EQ(echo["headers"]["accept-encoding"], "gzip");
  EXPECT_FALSE(echo["headers"].contains("authorization"));
  EXPECT_FALSE(echo["headers"].contains("referer"));
  EXPECT_EQ(echo["alpn"], "http/1.1");
}

}  // namespace
}  // namespace vandrell
