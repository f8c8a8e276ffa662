/*
 * Runs the REST client against a local HTTPS server, which answers with files put there by serve
 * or, under "/_/", echoes, redirects, repeats or compresses on request. A test sets up its
 * answers, lets run_loop drive one client call on loop_ to its result, and then checks the parsed
 * JSON or the joined error text. Where the request itself matters, the server's echo or its log of
 * paths is read back. The checks of login values and of error_chain need no server.
 */
#include "mastodon/rest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mastodon/oauth.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/run_loop.h"
#include "support/served_instance.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::HttpsServer;
using testing::run_loop;
using testing::ServerOptions;
using testing::TempHome;
using testing::write_text;

// An instance made of files under a temporary folder.
class MastodonTest : public testing::ServedInstanceTest {
 protected:
  // Each call makes a new client on loop_, the same loop that run_loop is then given to drive the
  // request.
  HttpsClient client() {
    Result<HttpsClient> made = make_client(testing::curl_global(), loop_);
    EXPECT_TRUE(made.ok());
    return *made;
  }
  // The token stays an optional all the way, so a test can tell an absent token from an empty one.
  Result<Json> json(const std::string& path, std::optional<std::string> token = {}) {
    return run_loop(loop_, get_json(client(), server_.url(path), std::move(token)));
  }
  // The token is fixed to "t". An empty since is the default and adds no since_id to the URL.
  Result<std::vector<Json>> list(const std::string& path, std::string since = {}) {
    return run_loop(loop_, get_list(client(), server_.url(path), "t", std::move(since)));
  }
  // The paths the server saw, query included.
  std::vector<std::string> requested() {
    // Reading the log is a request too, yet the log it returns does not list that read, so
    // expected lists name only the test's own requests.
    const Result<Json> log = json("/_/log");
    return log ? log->get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  asio::io_context loop_;
};

// A string under "error" becomes the message; with any other type there, or no JSON at all, the
// body itself does. Both are cut to 120 characters after the status.
TEST_F(MastodonTest, RefusalsCarryTheServersErrorOrTheStartOfTheBody) {
  serve("json-error", R"({"error":"The access token is invalid"})", 401);
  serve("numeric-error", R"({"error":17})", 404);
  // Of this page "<html>" takes 6 of the 120 characters, so 114 x remain.
  const std::string page = "<html>" + std::string(3000, 'x') + "</html>";
  serve("html", page, 502);
  // Neither byte can start a UTF-8 sequence, so each becomes its own U+FFFD, written EF BF BD in
  // the expected text.
  serve("bad-utf8", "kaputt \xff\xfe da", 500);
  const std::string long_error(300, 'e');
  serve("long-error", R"({"error":")" + long_error + R"("})", 422);
  struct Case {
    const char* path;
    std::string expected;
  };
  const Case cases[] = {
      {"/json-error", "401: The access token is invalid"},
      {"/numeric-error", R"(404: {"error":17})"},
      {"/html", "502: " + page.substr(0, 120)},
      {"/bad-utf8", "500: kaputt \xEF\xBF\xBD\xEF\xBF\xBD da"},
      {"/long-error", "422: " + long_error.substr(0, 120)},
      // A redirect without Location is not followed, and is no success.
      {"/_/status/302?body=weg", "302: weg"},
      // Nor when its body would read as a good answer.
      {"/_/status/300?body=%5B%5D&type=application/json", "300: []"},
  };
  for (const Case& c : cases) {
    const Result<Json> result = json(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(error_chain(result.error()), c.expected) << c.path;
  }
}

TEST_F(MastodonTest, RefusalMessagesCountCharactersNotBytes) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "\xC3\xA4";  // ä
  std::string first;
  // 120 characters are 240 bytes here; a cut at 120 bytes would keep only 60 of them.
  for (int i = 0; i < 120; ++i) first += "\xC3\xA4";
  EXPECT_EQ(refusal_error(503, body).message(), "503: " + first);
}

// A refusal reads back as its status and message, so that a caller can
// tell invalid_client from another refusal; no other error reads as one.
TEST_F(MastodonTest, ARefusalReadsBack) {
  const std::optional<Refusal> refused =
      read_refusal(refusal_error(401, R"({"error":"invalid_client"})"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->message, "invalid_client");
  // Nothing is expected to listen on port 1, so this error comes from the connection and carries
  // no HTTP status.
  const Result<Json> unreachable = run_loop(
      loop_,
      get_json(client(), "https://127.0.0.1:1/api/v1/instance", std::optional<std::string>{}));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_FALSE(read_refusal(unreachable.error()));
  // A refusal reads back only as three digits, a colon and a space: "401:x" lacks the space, "40:
  // 1" is a digit short, "4x1" has a letter and "1401" has a digit too many.
  for (const char* message : {"", "401", "401:x", "40: 1", "4x1: invalid_client", "1401: x"}) {
    EXPECT_FALSE(read_refusal(Error{message})) << message;
  }
}

// A server that repeats the request's token in its refusal: the token is
// hidden before the message is cut, so a long one cannot leave a piece of
// it at the cut either; a list answer that quotes it is treated alike.
TEST_F(MastodonTest, TokensRepeatedByTheServerAreHidden) {
  const std::string token = "TOK-ein/langes+token";
  const Result<Json> refused = json("/_/refuse-echo?status=401", token);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_chain(refused.error()), "401: abgelehnt: Bearer [geheim]");
  // The token has 20 characters, so 104 + 20 = 124 runs over the limit of 120. Cut first, the
  // message would keep 16 characters of the token, which no longer match the whole; hidden first,
  // it is 104 + 8 = 112 long and needs no cut.
  const std::string padding(104, 'p');
  serve("cut", R"({"error":")" + padding + token + R"("})", 401);
  EXPECT_EQ(error_chain(json("/cut", token).error()), "401: " + padding + "[geheim]");
  serve("quoted", R"({"said":")" + token + R"("})");
  const Result<std::vector<Json>> listed =
      run_loop(loop_, get_list(client(), server_.url("/quoted?limit=20"), token, ""));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(error_chain(listed.error()), R"(unerwartete Antwort: {"said":"[geheim]"})");
}

TEST_F(MastodonTest, TwoHundredBodiesMustBeOneJsonDocument) {
  serve("empty", "");
  // Anything but whitespace after the first value is an error, whereas the blanks and the newline
  // around "fine" are accepted.
  serve("two", "[1] [2]");
  serve("fine", " {\"a\": [1, 2]}\n");
  // The empty body is handed to the parser like any other, which stops before the first character,
  // hence column 0.
  EXPECT_TRUE(error_chain(json("/empty").error()).ends_with(" at line 1 column 0"));
  EXPECT_FALSE(json("/two").ok());
  ASSERT_TRUE(json("/fine").ok());
  EXPECT_EQ(compact_json(*json("/fine")), R"({"a":[1,2]})");
}

TEST_F(MastodonTest, ListsMustBeArrays) {
  serve("object", R"({"a":1})");
  serve("empty-list", "[]");
  serve("list", R"([{"id":"2"},{"id":"1"}])");
  EXPECT_EQ(error_chain(list("/object?limit=20").error()), R"(unerwartete Antwort: {"a":1})");
  // The quoted body is cut at 120 characters as well: the opening {"a":" takes 6 of them and
  // leaves 114 x.
  serve("big-object", R"({"a":")" + std::string(300, 'x') + R"("})");
  EXPECT_EQ(error_chain(list("/big-object?limit=20").error()),
            R"(unerwartete Antwort: {"a":")" + std::string(120 - 6, 'x'));
  ASSERT_TRUE(list("/empty-list?limit=20").ok());
  EXPECT_TRUE(list("/empty-list?limit=20")->empty());
  const Result<std::vector<Json>> two = list("/list?limit=20");
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0]["id"], "2");  // the server's order
}

TEST_F(MastodonTest, TheMarkerIsAppendedOnlyWhenSet) {
  // Files are served by path alone, so one file answers with and without since_id.
  serve("api/v1/timelines/home", "[]");
  serve("api/v1/notifications", "[]");
  const std::string instance = server_.instance();
  ASSERT_TRUE(run_loop(loop_, fetch_home(client(), instance, "t", "")).ok());
  ASSERT_TRUE(run_loop(loop_, fetch_notifications(client(), instance, "t", "12345")).ok());
  // Whatever a marker holds, the URL still parses.
  ASSERT_TRUE(run_loop(loop_, fetch_home(client(), instance, "t", "a b&c=\xC3\xA4#")).ok());
  // The empty marker adds no parameter. In the last one &, = and # are escaped, as they would
  // otherwise end the value or the query, and ä goes out as its two UTF-8 bytes.
  EXPECT_EQ(requested(),
            (std::vector<std::string>{
                "/api/v1/timelines/home?limit=20", "/api/v1/notifications?limit=20&since_id=12345",
                "/api/v1/timelines/home?limit=20&since_id=a%20b%26c%3D%C3%A4%23"}));
}

TEST_F(MastodonTest, OnlyTheInstanceDescriptionGoesWithoutToken) {
  const Result<Json> with = json("/_/echo", "sesam");
  // An empty token still sends the header, with nothing after "Bearer "; only the absent one
  // leaves it out.
  const Result<Json> empty = json("/_/echo", "");
  const Result<Json> without = json("/_/echo");
  ASSERT_TRUE(with.ok() && empty.ok() && without.ok());
  EXPECT_EQ((*with)["headers"]["authorization"], "Bearer sesam");
  EXPECT_EQ((*empty)["headers"]["authorization"], "Bearer ");
  EXPECT_FALSE((*without)["headers"].contains("authorization"));

  serve("api/v1/instance", R"({"title":"Haus"})");
  // fetch_instance takes the instance alone: it adds the path itself and has no parameter for a
  // token.
  const Result<Json> instance = run_loop(loop_, fetch_instance(client(), server_.instance()));
  ASSERT_TRUE(instance.ok());
  EXPECT_EQ((*instance)["title"], "Haus");
}

TEST_F(MastodonTest, GzipAnswersParseAndBrotliAnswersDoNot) {
  EXPECT_TRUE(json("/_/gzip?text=%5B1%5D").ok());
  // This builds a valid array of 201 ones, so the failure below comes from the encoding and not
  // from the JSON.
  std::string text = "[1";
  for (int i = 0; i < 200; ++i) text += ",1";
  text += "]";
  EXPECT_FALSE(json("/_/brotli?text=" + text).ok());
}

// Hostile answers cost at most the REST limit: a gzip bomb and an
// oversized body fail, a long refusal still shows its start, and of a long
// list only the first twenty entries are built.
TEST_F(MastodonTest, AnswersAreBoundedWhileRead) {
  const std::string over = "): Inhalt groesser als 2097152 Bytes";
  // Each "{}," is three bytes, so 1,500,000 of them unpack to about 4.5 MB. Compressed they are
  // far below the limit, which shows that it counts unpacked bytes.
  const Result<Json> bomb = json("/_/repeat?head=%5B&item=%7B%7D,&count=1500000&tail=1%5D&gzip=1");
  ASSERT_FALSE(bomb.ok());
  EXPECT_TRUE(error_chain(bomb.error()).starts_with("request or response body error for url ("));
  EXPECT_TRUE(error_chain(bomb.error()).ends_with(over)) << error_chain(bomb.error());

  // Without compression, 700,000 times 3 plus the 3 bytes of head and tail makes 2,100,003 bytes,
  // just over 2,097,152.
  const Result<Json> plain = json("/_/repeat?head=%5B&item=%7B%7D,&count=700000&tail=1%5D");
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(error_chain(plain.error()).ends_with(over)) << error_chain(plain.error());

  // This body is over the limit too, but with an error status the result stays a refusal and does
  // not turn into a size error.
  const Result<Json> refusal = json("/_/repeat?item=x&count=3000000&status=500");
  ASSERT_FALSE(refusal.ok());
  EXPECT_EQ(error_chain(refusal.error()), "500: " + std::string(120, 'x'));

  // Under the byte limit, over the number of values a tree may have.
  const Result<Json> values = json("/_/repeat?head=%5B&item=%7B%7D,&count=100000&tail=1%5D");
  // The body is only about 300 KB, but the outer array, 100,000 objects and the closing 1 make
  // 100,002 values.
  ASSERT_FALSE(values.ok());
  EXPECT_TRUE(error_chain(values.error()).starts_with("more than 100000 values at line 1 column "))
      << error_chain(values.error());

  // The array has 1 + 998 + 1 = 1000 entries. Entry 19 is still one of the repeated ones, and the
  // empty object at the end is not reached.
  const Result<std::vector<Json>> many = list(
      "/_/repeat?head=%5B%7B%22id%22:%22erst%22%7D,&item=%7B%22id%22:%227%22%7D,&count=998"
      "&tail=%7B%7D%5D&x=1");
  ASSERT_TRUE(many.ok()) << error_chain(many.error());
  ASSERT_EQ(many->size(), 20u);
  EXPECT_EQ((*many)[0]["id"], "erst");
  EXPECT_EQ((*many)[19]["id"], "7");
}

// An answer of invalid text is repaired, and its long strings are cut as
// they are read: a status's HTML at 128 KiB, every other string at 32 KiB.
TEST_F(MastodonTest, LongStringsOfAnAnswerAreCut) {
  // Repair turns each invalid byte into three, so 1,897,152 bytes that fit the 2 MiB limit would
  // grow to about 5.7 MB without the cut. The 200,000 bytes held back leave room for the two other
  // strings.
  const std::string invalid(2 * 1024 * 1024 - 200'000, '\xFF');
  serve("long", R"([{"id": "1", "content": ")" + invalid + R"(", "spoiler_text": ")" +
                    std::string(100'000, 's') + R"(", "account": {"note": ")" +
                    std::string(40'000, 'n') + R"("}}])");
  const Result<std::vector<Json>> statuses = list("/long?limit=20");
  ASSERT_TRUE(statuses.ok()) << error_chain(statuses.error());
  const Json& status = statuses->at(0);
  // Whole U+FFFD only: 43,690 of three bytes fit into 128 KiB.
  EXPECT_EQ(status["content"].get<std::string>().size(), 43'690u * 3);
  // One-byte characters fill the 32 KiB exactly, while the content above stops at 131,070 bytes,
  // two short of 128 KiB.
  EXPECT_EQ(status["spoiler_text"], std::string(32 * 1024, 's'));
  EXPECT_EQ(status["account"]["note"], std::string(32 * 1024, 'n'));
  EXPECT_EQ(status["id"], "1");
}

TEST_F(MastodonTest, FormsArePostedEncoded) {
  const std::vector<FormField> fields{{"a b", "\xC3\xA4&=+"}, {"code", "x/y~z"}};
  const Result<Json> echo = run_loop(loop_, post_form(client(), server_.url("/_/echo"), fields));
  ASSERT_TRUE(echo.ok()) << error_chain(echo.error());
  EXPECT_EQ((*echo)["method"], "POST");
  // Names are encoded like values. A space becomes %20 and a plus sign %2B, so a decoder that
  // reads + as a space cannot confuse them.
  EXPECT_EQ((*echo)["body"], "a%20b=%C3%A4%26%3D%2B&code=x%2Fy~z");
  EXPECT_EQ((*echo)["headers"]["content-type"], "application/x-www-form-urlencoded");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which makes the client wait for an
  // interim answer before it sends the form.
  EXPECT_FALSE((*echo)["headers"].contains("expect"));
  EXPECT_FALSE((*echo)["headers"].contains("authorization"));
}

TEST_F(MastodonTest, APostFollowsNoRedirect) {
  // By the HTTP rules 307 and 308 repeat the method and body at the new address, so following them
  // would pass the code on.
  for (const char* status : {"301", "302", "303", "307", "308"}) {
    const std::string path = std::string{"/_/redirect-to?url=/_/echo&status="} + status;
    const std::vector<FormField> fields{{"code", "geheim"}};
    const Result<Json> answer = run_loop(loop_, post_form(client(), server_.url(path), fields));
    ASSERT_FALSE(answer.ok()) << status;
    EXPECT_EQ(error_chain(answer.error()), std::string{status} + ": moved");
  }
  // The first request also contains "/_/echo", inside its url parameter, but ends in the status;
  // only a followed redirect would end with the echo path.
  for (const std::string& seen : requested()) EXPECT_FALSE(seen.ends_with("/_/echo")) << seen;
}

TEST(LoginValues, PrintableAsciiAndAnAcctWithAHostName) {
  // A login value is 1 to 1024 printable ASCII characters without a space. An acct is narrower: a
  // name, then at most one @ with a host whose labels are not empty, without underscore or port.
  // The "b\xc3\xbc" literal is split because the c of "cher" is a hex digit and would extend the
  // escape.
  const struct {
    std::string value;
    bool login_value;
    bool acct;
  } cases[] = {
      {"a", true, true},
      {"anna", true, true},
      {"anna_b.c-d", true, true},
      {"anna@mastodon.example", true, true},
      {"anna@xn--bcher-kva.example", true, true},
      {"anna@host-1.example", true, true},
      {"", false, false},
      {std::string(1024, 'k'), true, true},
      {std::string(1025, 'k'), false, false},
      {"abc~!$%&/()=?", true, false},
      {"mit leer", false, false},
      {"tab\tx", false, false},
      {"b\xc3\xbc"
       "cher",
       false, false},
      {"del\x7f", false, false},
      {"anna@", true, false},
      {"@host.example", true, false},
      {"anna@@host", true, false},
      {"anna@a@b", true, false},
      {"anna@host..example", true, false},
      {"anna@.host", true, false},
      {"anna@host.", true, false},
      {"anna@ho_st", true, false},
      {"anna@host:443", true, false},
  };
  for (const auto& c : cases) {
    // The failure text is cut to 40 characters, or the rows of 1024 and 1025 would flood the
    // output.
    EXPECT_EQ(valid_login_value(c.value), c.login_value) << c.value.substr(0, 40);
    EXPECT_EQ(valid_acct(c.value), c.acct) << c.value.substr(0, 40);
  }
}

TEST(ErrorChain, JoinsEveryMessage) {
  // The second argument is the cause, so the chain reads from the outermost error to the
  // innermost.
  const Error error{"outer", Error{"middle", Error{"inner"}}};
  EXPECT_EQ(error_chain(error), "outer: middle: inner");
  EXPECT_EQ(error_chain(Error{"alone"}), "alone");
}

}  // namespace
}  // namespace vandrell
