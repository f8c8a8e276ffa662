/*
 * Drives HttpsClient against test servers and checks what goes over the wire, how redirects treat
 * the token and the referer, how failures are worded, and how connections and TLS sessions are
 * reused. The fixture's get makes a new client per call, so the tests of pooling and session
 * resumption make one client themselves and pass it to several fetches. The fetch coroutine
 * reduces an outcome to a Fetched, while the servers' echo, log and handshake paths report in JSON
 * what reached them. Work runs on the fixture's io_context, one coroutine at a time.
 */
#include "mastodon/https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "mastodon/proxy_env.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/run_loop.h"
#include "support/sockets.h"

namespace vandrell {
namespace {

using testing::HttpsServer;
using testing::run_loop;
using testing::ServerOptions;
using testing::test_data_dir;

// If sending fails, only error is filled and status stays 0. If the body fails, the head's values
// remain beside the error.
struct Fetched {
  long status = 0;
  std::string url;
  std::string body;
  std::optional<std::uint64_t> content_length;
  std::string error;  // error_chain, empty on success
};

// The parameters are values, so the coroutine frame keeps client and request alive while it is
// suspended. The response is a local and is gone once the result is delivered, which lets its
// connection return to the pool for a following fetch.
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

// Sets an environment variable for one test; the old value comes back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the storage getenv points to may not
    // survive setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable, which is not the same as setting it to an empty string.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed again. Guards for the
  // same variable must end in reverse order of their making, as locals do.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

class HttpsClientTest : public ::testing::Test {
 protected:
  // The new client starts without pooled connections, and it can be dropped on return because
  // run_loop has by then delivered the result.
  Fetched get(const std::string& url, std::optional<std::string> authorization = {},
              ClientLimits limits = {}) {
    Result<HttpsClient> client = make_client(testing::curl_global(), loop_, limits);
    EXPECT_TRUE(client.ok());
    return run_loop(loop_, fetch(*client, HttpRequest{url, std::move(authorization)}));
  }
  // The request headers the echo path saw.
  static Json headers_of(const Fetched& fetched) {
    EXPECT_EQ(fetched.error, "");
    const Result<Json> echo = parse_json(fetched.body);
    EXPECT_TRUE(echo.ok()) << fetched.body;
    // EXPECT does not leave the function, so an unreadable echo still needs a value. The empty
    // object keeps the calls of contains working, and the test has already failed by then.
    return echo ? (*echo)["headers"] : Json::object();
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

TEST_F(HttpsClientTest, SendsTheAuthorizationAsGiven) {
  const Json headers = headers_of(get(server_.url("/_/echo"), "Bearer sesam"));
  EXPECT_EQ(headers["authorization"], "Bearer sesam");
}

TEST_F(HttpsClientTest, InflatesGzipAndPassesOtherCodingsThrough) {
  // The escaped text is [1,2]; the server sends it gzip-coded and the client hands out the decoded
  // form.
  const Fetched gzip = get(server_.url("/_/gzip?text=%5B1%2C2%5D"));
  EXPECT_EQ(gzip.error, "");
  EXPECT_EQ(gzip.body, "[1,2]");
  EXPECT_EQ(gzip.content_length, std::nullopt);  // the coded length is not the body's

  // Long and repetitive, so that brotli really codes it.
  std::string text = "[1";
  // This makes 2 + 200 * 2 + 1 = 403 characters. A decoded body would have that same size, so a
  // smaller one shows that the coding was left in place.
  for (int i = 0; i < 200; ++i) text += ",1";
  text += "]";
  const Fetched brotli = get(server_.url("/_/brotli?text=" + text));
  EXPECT_EQ(brotli.error, "");
  EXPECT_FALSE(brotli.body.empty());
  EXPECT_LT(brotli.body.size(), text.size()) << "brotli must not be decoded";
}

TEST_F(HttpsClientTest, CorruptGzipIsADecodingError) {
  const Fetched fetched = get(server_.url("/_/gzip-corrupt"));
  EXPECT_TRUE(fetched.error.starts_with("error decoding response body for url (" +
                                        server_.url("/_/gzip-corrupt") + "): "))
      << fetched.error;
}

TEST_F(HttpsClientTest, FollowsTenRedirectsWithReferer) {
  // The path counts down: 9 leads to 8 and so on to 0, which leads to the echo. That is ten
  // redirects, and the referer names the last hop, not the first URL.
  const Fetched fetched = get(server_.url("/_/redirect/9"), "Bearer sesam");
  ASSERT_EQ(fetched.error, "");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.url, server_.url("/_/echo"));
  const Json headers = headers_of(fetched);
  EXPECT_EQ(headers["referer"], server_.url("/_/redirect/0"));
  EXPECT_EQ(headers["authorization"], "Bearer sesam");  // same host and port
}

TEST_F(HttpsClientTest, TheEleventhRedirectFails) {
  // One step more than above: 10 to 9 is the first redirect, 1 to 0 the tenth, and the one from 0
  // to the echo the eleventh. The error therefore names the URL ending in 0, whose redirect was
  // not followed.
  const Fetched fetched = get(server_.url("/_/redirect/10"));
  EXPECT_EQ(fetched.error, "error following redirect for url (" + server_.url("/_/redirect/0") +
                               "): too many redirects");
}

TEST_F(HttpsClientTest, ARedirectToAnotherHostDropsTheToken) {
  // 127.0.0.1 and localhost are two hosts, even on one port.
  const std::string target = server_.url("/_/echo", "localhost");
  const Fetched fetched = get(server_.url("/_/redirect-to?url=" + target), "Bearer sesam");
  ASSERT_EQ(fetched.error, "");
  EXPECT_EQ(fetched.url, target);
  const Json headers = headers_of(fetched);
  EXPECT_FALSE(headers.contains("authorization"));
  // The referer is still sent, since both ends of this redirect are https.
  EXPECT_TRUE(headers.contains("referer"));
}

TEST_F(HttpsClientTest, ARedirectToAnotherPortDropsTheToken) {
  // The second server has the same host but a port of its own, so the port alone makes the
  // difference here.
  HttpsServer other;
  const std::string target = other.url("/_/echo");
  const Fetched fetched = get(server_.url("/_/redirect-to?url=" + target), "Bearer sesam");
  EXPECT_FALSE(headers_of(fetched).contains("authorization"));
}

TEST_F(HttpsClientTest, NoRefererFromHttpsToHttp) {
  HttpsServer plain{ServerOptions::plain_http()};
  // No token is given, because with one this redirect from https to http would be refused and
  // there would be no echo to look at.
  const Fetched fetched = get(server_.url("/_/redirect-to?url=" + plain.url("/_/echo")));
  ASSERT_EQ(fetched.error, "");
  EXPECT_FALSE(headers_of(fetched).contains("referer"));
}

// One server speaks TLS and plain HTTP on the same port, so that only the
// scheme changes between the two ends of a redirect.
TEST_F(HttpsClientTest, ATokenIsNeverFollowedFromHttpsToHttp) {
  HttpsServer both{ServerOptions::tls_and_plain()};
  const std::string plain_echo = "http://" + both.instance() + "/_/echo";
  const std::string start = both.url("/_/redirect-to?url=" + plain_echo);

  // The order of the two fetches matters, since the log compared at the end lists requests in the
  // order they arrived.
  const Fetched refused = get(start, "Bearer sesam");
  EXPECT_EQ(refused.error, "error following redirect for url (" + start +
                               "): Umleitung von https auf http abgelehnt");
  // Without a token the redirect is followed, over plain HTTP.
  const Fetched followed = get(start);
  ASSERT_EQ(followed.error, "");
  EXPECT_EQ(followed.url, plain_echo);
  // The echo reports null for a connection without TLS, which proves that the last hop really was
  // plain HTTP.
  EXPECT_EQ(parse_json(followed.body)->at("tls_version"), nullptr);

  Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
  ASSERT_TRUE(client.ok());
  const Fetched seen = run_loop(loop_, fetch(*client, HttpRequest{both.url("/_/auth-log"), {}}));
  // The whole list is compared. The refused fetch left one entry, the followed one left two
  // without a token; an echo entry from the first fetch would make a fourth and fail the test.
  EXPECT_EQ(*parse_json(seen.body),
            Json::parse(R"([["/_/redirect-to?url=)" + plain_echo + R"(", "Bearer sesam"],
                           ["/_/redirect-to?url=)" +
                        plain_echo + R"(", null],
                           ["/_/echo", null]])"))
      << "the refused redirect sent nothing over plain HTTP";
}

TEST_F(HttpsClientTest, AChangeOfSchemeAloneDropsTheToken) {
  HttpsServer both{ServerOptions::tls_and_plain()};
  const std::string tls_echo = both.url("/_/echo");
  // Host and port are the same at both ends, so the step from http up to https is the only change,
  // and it is enough to drop the token.
  const Fetched fetched =
      get("http://" + both.instance() + "/_/redirect-to?url=" + tls_echo, "Bearer sesam");
  ASSERT_EQ(fetched.error, "");
  EXPECT_EQ(fetched.url, tls_echo);
  EXPECT_NE(parse_json(fetched.body)->at("tls_version"), nullptr);
  EXPECT_FALSE(headers_of(fetched).contains("authorization"));
}

TEST_F(HttpsClientTest, OnlyHttpAndHttpsAreFetched) {
  // The redirect itself is fetched normally and only its target is refused, hence the redirect
  // error; the empty body shows that no file was read.
  const Fetched file = get(server_.url("/_/redirect-to?url=file:///etc/passwd"));
  EXPECT_TRUE(file.error.starts_with("error following redirect for url (")) << file.error;
  EXPECT_EQ(file.body, "");

  // Here the first URL already has the wrong scheme, so the failure is a builder error and not a
  // redirect error.
  const Fetched ftp = get("ftp://127.0.0.1/");
  EXPECT_EQ(ftp.error, "builder error for url (ftp://127.0.0.1/): URL-Schema nicht erlaubt");
}

TEST_F(HttpsClientTest, RequestsThatCannotBeFormedAreBuilderErrors) {
  EXPECT_TRUE(get("nicht eine URL").error.starts_with("builder error: ")) << get("x").error;
  EXPECT_TRUE(get("https:///api/v1/instance").error.starts_with("builder error: "));
  // The line break would end the authorization header and begin another one, so a token containing
  // it must be refused rather than sent.
  const Fetched broken_token = get(server_.url("/_/echo"), "Bearer a\r\nX-Evil: 1");
  EXPECT_TRUE(broken_token.error.starts_with("builder error for url (")) << broken_token.error;
}

TEST_F(HttpsClientTest, AnUnknownRootFailsWhateverTheEnvironmentSays) {
  const std::string unknown_ca = (test_data_dir() / "unknown-ca.pem").string();
  // Both variables name a root file that a client heeding them would load. The handshake must fail
  // on the certificate all the same.
  const ScopedEnv ssl_file{"SSL_CERT_FILE", unknown_ca.c_str()};
  const ScopedEnv curl_bundle{"CURL_CA_BUNDLE", unknown_ca.c_str()};
  HttpsServer stranger{
      ServerOptions::with_cert((test_data_dir() / "unknown-server.pem").string(),
                               (test_data_dir() / "unknown-server-key.pem").string())};
  const Fetched fetched = get(stranger.url("/_/echo"));
  EXPECT_TRUE(fetched.error.starts_with("error sending request for url (" +
                                        stranger.url("/_/echo") + "): "))
      << fetched.error;
  EXPECT_NE(fetched.error.find("certificate"), std::string::npos) << fetched.error;
}

TEST_F(HttpsClientTest, ErrorStatusesArriveWithTheirBodies) {
  // An error status is an ordinary result of send: error stays empty and the caller has to look at
  // status. The body is not coded, so content_length is the 4 bytes of "fort".
  const Fetched fetched = get(server_.url("/_/status/404?body=fort"));
  EXPECT_EQ(fetched.error, "");
  EXPECT_EQ(fetched.status, 404);
  EXPECT_EQ(fetched.body, "fort");
  EXPECT_EQ(fetched.content_length, 4u);
}

TEST_F(HttpsClientTest, ABodyThatBreaksOffIsABodyError) {
  // The head arrives intact and promises 1000 bytes, but only 10 follow. Since send has already
  // succeeded, the failure belongs to the body and not to sending.
  const Fetched fetched = get(server_.url("/_/broken?declared=1000&sent=10"));
  EXPECT_TRUE(fetched.error.starts_with("request or response body error for url ("))
      << fetched.error;
}

TEST_F(HttpsClientTest, ARefusedConnectionIsASendingError) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
  // without a server being involved.
  const Fetched fetched = get("https://127.0.0.1:1/x");
  EXPECT_TRUE(fetched.error.starts_with("error sending request for url (https://127.0.0.1:1/x): "))
      << fetched.error;
}

TEST_F(HttpsClientTest, TheTotalLimitCoversTheHeadAndTheBody) {
  // The same limits are hit at two stages: while the head is awaited the timeout is a sending
  // error, after it a body error.
  const ClientLimits limits{std::chrono::milliseconds{1000}, std::chrono::milliseconds{1500}};
  const Fetched head = get(server_.url("/_/stall-head?delay=4"), {}, limits);
  EXPECT_TRUE(head.error.starts_with("error sending request for url (")) << head.error;
  EXPECT_NE(head.error.find("): operation timed out"), std::string::npos) << head.error;

  // Data keeps flowing, but the body is not done in time.
  const Fetched body = get(server_.url("/_/endless?delay=0.1"), {}, limits);
  EXPECT_TRUE(body.error.starts_with("request or response body error for url (")) << body.error;
  EXPECT_NE(body.error.find("): operation timed out"), std::string::npos) << body.error;
}

TEST_F(HttpsClientTest, LargeBodiesArriveWhole) {
  Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
  ASSERT_TRUE(client.ok());
  // The same body is sent with a Content-Length and in chunks. The request's limit equals the size
  // exactly, so a body that just reaches its limit must pass.
  for (const char* path : {"/_/bytes?size=3000000", "/_/bytes?size=3000000&chunked=1"}) {
    const Fetched fetched =
        run_loop(loop_, fetch(*client, HttpRequest{server_.url(path), {}, 3000000}));
    ASSERT_EQ(fetched.error, "");
    ASSERT_EQ(fetched.body.size(), 3000000u);
    // The server's pattern repeats every 251 bytes, and 31 positions are sampled; byte 99991, for
    // instance, must be 93. As 251 is prime, a lost block shifts the pattern: 4096 missing bytes
    // would move it by 80.
    for (std::size_t i = 0; i < fetched.body.size(); i += 99991) {
      ASSERT_EQ(static_cast<unsigned char>(fetched.body[i]), i % 251) << i;
    }
    EXPECT_EQ(fetched.content_length, std::string_view{path}.ends_with("chunked=1")
                                          ? std::nullopt
                                          : std::optional<std::uint64_t>{3000000});
  }
}

// The body limit holds for the decoded bytes and, at twice the limit, for
// the raw ones; a gzip body ends where its stream ends, whatever follows.
TEST_F(HttpsClientTest, BodiesAreBoundedWhileTheyAreRead) {
  const ClientLimits limits{std::chrono::milliseconds{5000}, std::chrono::milliseconds{20000}};
  Result<HttpsClient> client = make_client(testing::curl_global(), loop_, limits);
  ASSERT_TRUE(client.ok());
  struct Case {
    std::string path;
    std::size_t limit;
    std::string error;  // the chain after "for url (...)"; empty: success
    std::size_t size;
  };
  const std::string too_large = "request or response body error for url (";
  // 1000 bytes pass a limit of 1000 and 1001 do not. The long run of x is small while compressed,
  // so the decoded count has to stop it; the many flushes swell the raw gzip stream instead, whose
  // bound is 2000. In the last case the bytes behind the gzip stream are ignored and 500 remain.
  const Case cases[] = {
      {"/_/repeat?item=x&count=1000", 1000, "", 1000},
      {"/_/repeat?item=x&count=1001", 1000, "Inhalt groesser als 1000 Bytes", 0},
      {"/_/repeat?item=x&count=3000000&gzip=1", 1000, "Inhalt groesser als 1000 Bytes", 0},
      {"/_/repeat?head=%5B&flushes=900&gzip=1", 1000, "Inhalt groesser als 1000 Bytes", 0},
      {"/_/repeat?item=x&count=500&gzip=1&trailing=1", 1000, "", 500},
  };
  for (const Case& c : cases) {
    const Fetched fetched =
        run_loop(loop_, fetch(*client, HttpRequest{server_.url(c.path), {}, c.limit}));
    if (c.error.empty()) {
      EXPECT_EQ(fetched.error, "") << c.path;
      EXPECT_EQ(fetched.body.size(), c.size) << c.path;
    } else {
      EXPECT_TRUE(fetched.error.starts_with(too_large)) << c.path << ": " << fetched.error;
      // The reason must be the last link of the chain, directly after the URL.
      EXPECT_TRUE(fetched.error.ends_with("): " + c.error)) << c.path << ": " << fetched.error;
    }
  }
}

// Collects the sizes of at most three pieces. A failed send gives an empty list, which the caller
// notices by the count.
asio::awaitable<std::vector<std::size_t>> first_pieces(HttpsClient client, std::string url) {
  std::vector<std::size_t> sizes;
  Result<HttpResponse> response = co_await client.send(HttpRequest{std::move(url), {}});
  if (!response) co_return sizes;
  while (sizes.size() < 3) {
    Result<std::optional<std::string>> piece = co_await response->next_piece();
    // The outer check is for an error, the inner one for an empty optional, which carries no
    // piece; either ends the loop early.
    if (!piece || !*piece) break;
    sizes.push_back((*piece)->size());
  }
  co_return sizes;  // dropping the response ends the endless transfer
}

TEST_F(HttpsClientTest, PiecesArriveBeforeTheBodyEnds) {
  Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
  ASSERT_TRUE(client.ok());
  // This body has no end, so a client that gathered it whole before handing anything out would not
  // return three pieces.
  const std::vector<std::size_t> sizes =
      run_loop(loop_, first_pieces(*client, server_.url("/_/endless?delay=0.05&size=7")));
  EXPECT_EQ(sizes.size(), 3u);
}

// The echo reports the client's port as the server sees it, so two equal ports mean one
// connection. An answer that cannot be parsed adds nothing, which is why callers check the count.
asio::awaitable<std::vector<long>> peer_ports(HttpsClient client, std::string url) {
  std::vector<long> ports;
  for (int i = 0; i < 2; ++i) {
    const Fetched fetched = co_await fetch(client, HttpRequest{url, {}});
    const Result<Json> echo = parse_json(fetched.body);
    if (echo) ports.push_back((*echo)["peer_port"].get<long>());
  }
  co_return ports;
}

TEST_F(HttpsClientTest, IdleConnectionsAreReused) {
  Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
  ASSERT_TRUE(client.ok());
  const std::vector<long> ports = run_loop(loop_, peer_ports(*client, server_.url("/_/echo")));
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
}

// An answer with bytes past its Content-Length leaves its connection
// unusable: read as the next answer they fail it ("Received HTTP/0.9").
// The connection is closed instead and the next request opens a fresh one,
// whether the bytes came with the body or a little later.
TEST_F(HttpsClientTest, AnAnswerLongerThanItsLengthCostsItsConnection) {
  for (const char* apart : {"0", "1"}) {
    SCOPED_TRACE(apart);
    Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
    ASSERT_TRUE(client.ok());
    const Fetched first = run_loop(
        loop_, fetch(*client, HttpRequest{server_.url(std::string{"/_/excess?apart="} + apart)}));
    EXPECT_EQ(first.error, "");
    // Only the ten declared bytes are handed out; the excess does not reach the body.
    EXPECT_EQ(first.body, std::string(10, 'x'));
    if (*apart == '1') {
      // The rest arrives while the connection waits in the pool.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // The same client goes on, so a spoiled connection left in its pool would be used here. The
    // ports are not compared: what matters is that both requests were answered.
    const std::vector<long> ports = run_loop(loop_, peer_ports(*client, server_.url("/_/echo")));
    EXPECT_EQ(ports.size(), 2u) << "both requests after it answered";
  }
}

// The TLS connections `server` saw, oldest first, asked over a connection
// of a client of its own (which the answer leaves out).
std::vector<Json> handshakes(asio::io_context& loop, const HttpsServer& server) {
  // A new client has no pooled connection to the server, so asking does not reuse a connection
  // under examination.
  Result<HttpsClient> asking = make_client(testing::curl_global(), loop);
  EXPECT_TRUE(asking.ok());
  const Fetched fetched = run_loop(loop, fetch(*asking, HttpRequest{server.url("/_/handshakes")}));
  const Result<Json> list = parse_json(fetched.body);
  EXPECT_TRUE(list.ok()) << fetched.error << fetched.body;
  return list ? list->get<std::vector<Json>>() : std::vector<Json>{};
}

// Each fetch of `hosts` on a connection of its own (the pool closed
// before each), one client; whether the server saw each resume a session.
std::vector<bool> resumed_in_turn(asio::io_context& loop, const HttpsServer& server,
                                  const std::vector<std::string>& hosts) {
  // One client serves the whole list, because the sessions to be offered again are those it has
  // kept itself.
  Result<HttpsClient> client = make_client(testing::curl_global(), loop);
  EXPECT_TRUE(client.ok());
  for (const std::string& host : hosts) {
    // Without this a later fetch could use a pooled connection, no handshake would take place, and
    // the answers would no longer match the hosts one to one.
    EXPECT_TRUE(client->close_connections());
    const Fetched fetched =
        run_loop(loop, fetch(*client, HttpRequest{server.url("/_/echo", host)}));
    EXPECT_EQ(fetched.error, "") << host;
  }
  std::vector<bool> resumed;
  for (const Json& connection : handshakes(loop, server)) {
    resumed.push_back(connection["reused"].get<bool>());
  }
  return resumed;
}

// A session is offered again only to the name that issued it: the test
// server would resume a session from 127.0.0.1 for "localhost" too, so a
// client that offered it there would show.
TEST_F(HttpsClientTest, ALaterConnectionResumesTheSessionOfItsOwnHost) {
  struct Case {
    std::vector<std::string> hosts;
    std::vector<bool> resumed;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", "127.0.0.1", "127.0.0.1"}, {false, true, true}},
      {{"127.0.0.1", "localhost", "localhost", "127.0.0.1"}, {false, false, true, true}},
  };
  for (const Case& c : cases) {
    // A server of its own for each case keeps the handshakes of the previous case out of the list.
    HttpsServer server;
    EXPECT_EQ(resumed_in_turn(loop_, server, c.hosts), c.resumed) << c.hosts.size();
  }
}

// The session of a server that is gone is offered to the next one on the
// same port, which refuses it: a full handshake follows, and it verifies
// the chain as every full handshake does.
TEST_F(HttpsClientTest, ARefusedSessionGetsAFullVerifiedHandshake) {
  const std::string data = test_data_dir().string();
  struct Case {
    std::string cert;
    std::string key;
    bool fails;
  };
  // Both cases offer an old session to a new server. With the known certificate the full handshake
  // succeeds; with the unknown one it must fail, so having held a session does not replace the
  // check of the chain.
  const std::vector<Case> cases = {
      {data + "/server.pem", data + "/server-key.pem", false},
      {data + "/unknown-server.pem", data + "/unknown-server-key.pem", true},
  };
  for (const Case& c : cases) {
    Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
    ASSERT_TRUE(client.ok());
    int port = 0;
    {
      // The block ends the first server before the next one starts, which frees the port that the
      // next one takes over.
      HttpsServer first;
      port = first.port();
      ASSERT_EQ(run_loop(loop_, fetch(*client, HttpRequest{first.url("/_/echo")})).error, "");
      // The pool is emptied so that the next fetch has to open a connection; the session is kept
      // and can still be offered.
      ASSERT_TRUE(client->close_connections());
    }
    ServerOptions options = ServerOptions::with_cert(c.cert, c.key);
    options.port = port;
    HttpsServer next(options);
    const Fetched fetched = run_loop(loop_, fetch(*client, HttpRequest{next.url("/_/echo")}));
    if (c.fails) {
      EXPECT_TRUE(fetched.error.starts_with("error sending request for url (")) << fetched.error;
      EXPECT_NE(fetched.error.find("certificate"), std::string::npos) << fetched.error;
    } else {
      EXPECT_EQ(fetched.error, "");
      const std::vector<Json> seen = handshakes(loop_, next);
      // Exactly one connection, not resumed: the refused session led to a full handshake on that
      // connection, not to a second attempt.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0]["reused"], false);
    }
  }
}

// Closing ends the pool's connections at once; a transfer under way (a
// response not yet dropped) keeps them until it is over.
TEST_F(HttpsClientTest, ClosingTheConnectionsWaitsForNoTransferButRefusesDuringOne) {
  Result<HttpsClient> client = make_client(testing::curl_global(), loop_);
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(run_loop(loop_, fetch(*client, HttpRequest{server_.url("/_/echo")})).error, "");
  EXPECT_EQ(testing::connections_to(server_.port()), 1u) << "the idle connection stays pooled";
  EXPECT_TRUE(client->close_connections());
  EXPECT_EQ(testing::connections_to(server_.port()), 0u);

  // The optional lets the test decide when the response is destroyed, since that is what ends the
  // endless transfer.
  std::optional<Result<HttpResponse>> held;
  // The coroutine reaches its captures through the lambda object, so the lambda needs a name that
  // lives until the run is over; a temporary would be gone too early.
  const auto hold = [&]() -> asio::awaitable<bool> {
    held.emplace(co_await client->send(HttpRequest{server_.url("/_/endless?delay=0.05")}));
    co_return true;
  };
  testing::run_until_done(loop_, hold());
  ASSERT_TRUE(held && held->ok());
  // A refusal changes nothing: the connection under transfer is still counted below.
  EXPECT_FALSE(client->close_connections());
  EXPECT_EQ(testing::connections_to(server_.port()), 1u);
  // Dropping the response ends the transfer, and the same call that was refused before now
  // succeeds.
  held.reset();
  EXPECT_TRUE(client->close_connections());
  EXPECT_EQ(testing::connections_to(server_.port()), 0u);
  // The pool works on after it was made anew.
  EXPECT_EQ(run_loop(loop_, fetch(*client, HttpRequest{server_.url("/_/echo")})).error, "");
}

TEST_F(HttpsClientTest, StatusErrorsNameTheStatus) {
  EXPECT_EQ(status_error(404, "https://x/y").message(),
            "HTTP status client error (404 Not Found) for url (https://x/y)");
  EXPECT_EQ(status_error(503, "https://x/").message(),
            "HTTP status server error (503 Service Unavailable) for url (https://x/)");
  // 499 has no registered reason phrase, so a placeholder stands in its place; the 4xx range still
  // makes it a client error.
  EXPECT_EQ(status_error(499, "u").message(),
            "HTTP status client error (499 <unknown status code>) for url (u)");
}

// Adds a CONNECT proxy beside the target server. Guards for the proxy variables must exist before
// get is called, as get makes its client and sends at once.
class ProxyTest : public HttpsClientTest {
 protected:
  std::vector<std::string> proxied() {
    // The proxy's own log lists the CONNECT targets it served.
    const Fetched log = get(proxy_.url("/_/log"));
    const Result<Json> list = parse_json(log.body);
    return list ? list->get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  HttpsServer proxy_{ServerOptions::connect_proxy()};
};

TEST_F(ProxyTest, HttpsGoesThroughTheProxyFromTheEnvironment) {
  const std::string proxy = "http://" + proxy_.instance();
  const ScopedEnv upper{"HTTPS_PROXY", proxy.c_str()};
  // No proxy is expected on port 1, so the fetch would fail if the lower-case name were preferred.
  const ScopedEnv lower{"https_proxy", "http://127.0.0.1:1"};  // upper case wins
  // Both spellings are removed, so that an exemption in the environment of the test run cannot
  // lead the request past the proxy.
  const ScopedEnv no_proxy{"NO_PROXY", nullptr};
  const ScopedEnv no_proxy_lower{"no_proxy", nullptr};
  const Fetched fetched = get(server_.url("/_/echo"));
  EXPECT_EQ(fetched.error, "");
  // A second guard for the same variable. It is destroyed first and puts the proxy's address back;
  // then upper restores the value from before the test.
  const ScopedEnv off{"HTTPS_PROXY", nullptr};
  EXPECT_EQ(proxied(), std::vector<std::string>{server_.instance()});
}

TEST_F(ProxyTest, ACgiEnvironmentUsesNoProxy) {
  const std::string proxy = "http://" + proxy_.instance();
  const ScopedEnv https{"HTTPS_PROXY", proxy.c_str()};
  const ScopedEnv all{"ALL_PROXY", proxy.c_str()};
  // REQUEST_METHOD is what a web server sets for a CGI program. With it present both proxy
  // variables are ignored, so the fetch goes directly and the proxy's log stays empty.
  const ScopedEnv cgi{"REQUEST_METHOD", "GET"};
  const Fetched fetched = get(server_.url("/_/echo"));
  EXPECT_EQ(fetched.error, "");
  EXPECT_TRUE(proxied().empty());
}

TEST(ProxySettings, PicksUpperCaseFirstAndBySchemeThenAll) {
  // Removed first, because its presence would switch the proxy variables off.
  const ScopedEnv cgi{"REQUEST_METHOD", nullptr};
  const ScopedEnv all{"ALL_PROXY", nullptr};
  const ScopedEnv all_lower{"all_proxy", "http://all:1"};
  const ScopedEnv http{"HTTP_PROXY", "http://upper:1"};
  const ScopedEnv http_lower{"http_proxy", "http://lower:1"};
  const ScopedEnv https{"HTTPS_PROXY", nullptr};
  const ScopedEnv https_lower{"https_proxy", nullptr};
  const ScopedEnv no{"NO_PROXY", nullptr};
  const ScopedEnv no_lower{"no_proxy", "example.org"};
  const ProxySettings settings = ProxySettings::from_environment();
  // For http both spellings are set and the upper one wins. For https neither is, so the lookup
  // falls back to all_proxy, whose upper-case form is missing too.
  EXPECT_EQ(settings.for_scheme("http"), "http://upper:1");
  EXPECT_EQ(settings.for_scheme("https"), "http://all:1");
  EXPECT_EQ(settings.no_proxy, "example.org");
}

}  // namespace
}  // namespace vandrell
