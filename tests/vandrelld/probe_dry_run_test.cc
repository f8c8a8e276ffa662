// --probe and --trocken, run as the built vandrelld against a folder-backed
// instance on loopback (the test CA is compiled into test builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "mastodon/rest.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/run_loop.h"
#include "support/served_instance.h"
#include "support/served_lists.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::HttpsServer;
using testing::ProcessResult;
using testing::run_process;
using testing::ServerOptions;
using testing::TempHome;
using testing::vandrelld_path;
using testing::write_text;

// The account's token, which the instance checks on every API request.
constexpr const char* kToken = "sesam";

class TrialModeTest : public testing::ServedInstanceTest {
 protected:
  TrialModeTest() : ServedInstanceTest(kToken) {}

  void configure(const std::string& instance, const std::string& token = kToken) {
    write_text(home_.config() / "account.json",
               compact_json(Json{{"instance", instance}, {"token", token}}));
  }
  ProcessResult probe(const std::string& host) {
    return run_process({vandrelld_path(), "--probe", host});
  }
  ProcessResult dry_run() { return run_process({vandrelld_path(), "--trocken"}); }
};

TEST_F(TrialModeTest, ProbeNamesTheInstance) {
  serve("api/v1/instance", R"({"title":"Gasthaus \"Zur Post\"","uri":"x"})");
  const ProcessResult result = probe(server_.instance());
  EXPECT_EQ(result.out, server_.instance() + " heisst \"Gasthaus \"Zur Post\"\"\n");
  EXPECT_EQ(result.status, 0);
}

// The title is the server's text: it cannot clear the screen or add a line.
TEST_F(TrialModeTest, ProbeEscapesWhatTheServerSays) {
  serve("api/v1/instance", Json{{"title", "Boese\x1b[2J\nZeile\x07"}}.dump());
  const ProcessResult result = probe(server_.instance());
  EXPECT_EQ(result.out, server_.instance() + " heisst \"Boese\\u{1b}[2J\\nZeile\\u{7}\"\n");
  serve("api/v1/instance", Json{{"error", "weg\r\nda"}}.dump(), 500);
  EXPECT_EQ(probe(server_.instance()).out, server_.instance() + ": 500: weg\\r\\nda\n");
}

// A title of any length shows at most 200 scalars, ending in "…"; one
// that would reorder the line (U+202E) shows its override written out.
TEST_F(TrialModeTest, ProbeBoundsTheTitle) {
  std::string long_title;
  for (int i = 0; i < 16 * 1024; ++i) long_title += "\xC3\xA4";  // ä: 32 KiB
  std::string shown;
  for (int i = 0; i < 199; ++i) shown += "\xC3\xA4";
  serve("api/v1/instance", Json{{"title", long_title}}.dump());
  EXPECT_EQ(probe(server_.instance()).out,
            server_.instance() + " heisst \"" + shown + "\xE2\x80\xA6\"\n");
  serve("api/v1/instance", Json{{"title", "Gast\xE2\x80\xAEhaus"}}.dump());
  EXPECT_EQ(probe(server_.instance()).out, server_.instance() + " heisst \"Gast\\u{202e}haus\"\n");
}

TEST_F(TrialModeTest, ProbeWithoutTitleRepeatsTheHost) {
  serve("api/v1/instance", R"({"title":5})");
  const ProcessResult result = probe(server_.instance());
  EXPECT_EQ(result.out, server_.instance() + " heisst \"" + server_.instance() + "\"\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(TrialModeTest, ProbeFailuresAreOneLineWithTheWholeChain) {
  serve("api/v1/instance", R"({"error":"Wartung"})", 503);
  struct Case {
    std::string host;
    std::string start;
  };
  const Case cases[] = {
      {server_.instance(), server_.instance() + ": 503: Wartung\n"},
      {"127.0.0.1:1",
       "127.0.0.1:1: error sending request for url (https://127.0.0.1:1/api/v1/instance): "},
      {"", ": builder error"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = probe(c.host);
    EXPECT_TRUE(result.out.starts_with(c.start)) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(result.status, 1) << c.host;
  }
}

TEST_F(TrialModeTest, DryRunWithoutAccount) {
  const ProcessResult result = dry_run();
  EXPECT_EQ(result.out, "kein Konto eingerichtet\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(TrialModeTest, DryRunReportsTheFirstFiveStatuses) {
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "\xC3\xA4";  // ä, two bytes each
  Json home = Json::array({
      {{"id", "9"},
       {"account", {{"acct", "anna@example.org"}}},
       {"content", "<p>eins<br>zwei</p>"},
       {"card", {{"url", "https://example.org/karte"}}}},
      {{"id", "8"}, {"content", "<p>" + long_text + "</p>"}},
      {{"id", "7"}, {"account", {{"acct", "bo"}}}, {"content", "<p>drei</p>"}},
      {{"id", "6"}, {"account", {{"acct", "c"}}}, {"content", "<p>vier</p>"}},
      {{"id", "5"}, {"account", {{"acct", "d"}}}, {"content", "<p>fuenf</p>"}},
      {{"id", "4"}, {"account", {{"acct", "e"}}}, {"content", "<p>sechs</p>"}},
  });
  serve("api/v1/timelines/home", home.dump());
  serve("api/v1/notifications", R"([{"id":"3"},{"id":"2"}])");
  configure(server_.instance());
  const ProcessResult result = dry_run();
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\xC3\xA4";
  EXPECT_EQ(result.out, "Konto auf " + server_.instance() +
                            "\n"
                            "Startseite: 6 Beitraege\n"
                            "  @anna@example.org | eins zwei | https://example.org/karte\n"
                            "  @ | " +
                            fifty +
                            " | (kein Link)\n"
                            "  @bo | drei | (kein Link)\n"
                            "  @c | vier | (kein Link)\n"
                            "  @d | fuenf | (kein Link)\n"
                            "Erwaehnungen: 2 Meldungen\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(TrialModeTest, DryRunEscapesWhatTheServerSaysAndSendsNoMarker) {
  const Json home = Json::array({{{"id", "9"},
                                  {"account", {{"acct", "a\x1b]0;x\x07"}}},
                                  {"content", "<p>rot\x1b[31mda</p>"},
                                  {"card", {{"url", "https://example.org/\x1b[1m"}}}}});
  serve("api/v1/timelines/home", home.dump());
  serve("api/v1/notifications", "[]");
  write_text(home_.config() / "account.json", compact_json(Json{{"instance", server_.instance()},
                                                                {"token", kToken},
                                                                {"last_home", "55"},
                                                                {"last_notification", "66"}}));
  const ProcessResult result = dry_run();
  EXPECT_EQ(result.out,
            "Konto auf " + server_.instance() +
                "\nStartseite: 1 Beitraege\n"
                "  @a\\u{1b}]0;x\\u{7} | rot\\u{1b}[31mda | https://example.org/\\u{1b}[1m\n"
                "Erwaehnungen: 0 Meldungen\n");
  asio::io_context loop;
  Result<HttpsClient> client = make_client(testing::curl_global(), loop);
  ASSERT_TRUE(client.ok());
  const Result<Json> log = testing::run_loop(loop, get_json(*client, server_.url("/_/log"), {}));
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(*log, (Json{"/api/v1/timelines/home?limit=20", testing::notifications_request()}))
      << "the dry run asks without the stored markers, as the daemon would for the rest";
}

// Hidden entries are not shown nor counted; warned and blurred ones are
// marked in the text column as their items would be.
TEST_F(TrialModeTest, DryRunShowsWhatTheFiltersLeave) {
  serve("api/v1/timelines/home", testing::filtered_home(server_.url("/a")).dump());
  const Json hidden = {
      {"filtered", Json::array({testing::filter_result("Leise", "hide", {"notifications"})})}};
  const Json home_only = {
      {"filtered", Json::array({testing::filter_result("Start", "hide", {"home"})})}};
  serve("api/v1/notifications",
        Json::array({{{"id", "3"}, {"type", "mention"}, {"status", hidden}},
                     {{"id", "2"}, {"type", "mention"}, {"status", home_only}},
                     {{"id", "1"}, {"type", "follow"}}})
            .dump());
  configure(server_.instance());
  const ProcessResult result = dry_run();
  EXPECT_EQ(result.out, "Konto auf " + server_.instance() +
                            "\n"
                            "Startseite: 5 Beitraege\n"
                            "  @u | Gefiltert: Spoiler | (kein Link)\n"
                            "  @u | Text 104 (Medien gefiltert) | (kein Link)\n"
                            "  @u | Text 103 | (kein Link)\n"
                            "  @u | Text 101 | (kein Link)\n"
                            "  @u | Gefiltert: Zitat | (kein Link)\n"
                            "Erwaehnungen: 2 Meldungen\n");
  EXPECT_EQ(result.status, 0);
}

// Every column is cut: a card link of 20,000 characters shows its first
// 99 and "…", like a long handle its first 49.
TEST_F(TrialModeTest, DryRunCutsEveryColumn) {
  const std::string link = "https://example.org/" + std::string(20'000, 'k');
  const std::string acct = std::string(300, 'a') + "@example.org";
  serve("api/v1/timelines/home", Json::array({{{"id", "9"},
                                               {"account", {{"acct", acct}}},
                                               {"content", "<p>kurz</p>"},
                                               {"card", {{"url", link}}}}})
                                     .dump());
  serve("api/v1/notifications", "[]");
  configure(server_.instance());
  const ProcessResult result = dry_run();
  EXPECT_EQ(result.out, "Konto auf " + server_.instance() +
                            "\nStartseite: 1 Beitraege\n"
                            "  @" +
                            acct.substr(0, 49) + "\xE2\x80\xA6 | kurz | " + link.substr(0, 99) +
                            "\xE2\x80\xA6\n"
                            "Erwaehnungen: 0 Meldungen\n");
}

TEST_F(TrialModeTest, DryRunWithAnEmptyTimeline) {
  serve("api/v1/timelines/home", "[]");
  serve("api/v1/notifications", "[]");
  configure(server_.instance());
  const ProcessResult result = dry_run();
  EXPECT_EQ(result.out, "Konto auf " + server_.instance() +
                            "\nStartseite: 0 Beitraege\nErwaehnungen: 0 Meldungen\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(TrialModeTest, DryRunStopsAtTheFirstFailedRequest) {
  serve("api/v1/timelines/home", R"({"error":"The access token is invalid"})", 401);
  configure(server_.instance());
  ProcessResult result = dry_run();
  EXPECT_EQ(result.out,
            "Konto auf " + server_.instance() + "\nStartseite: 401: The access token is invalid\n");
  EXPECT_EQ(result.status, 1);

  serve("api/v1/timelines/home", "[]");
  std::filesystem::remove(www_ / "api/v1/timelines/home.status");
  serve("api/v1/notifications", R"({"a":1})");
  result = dry_run();
  EXPECT_EQ(result.out, "Konto auf " + server_.instance() +
                            "\nStartseite: 0 Beitraege\n"
                            "Erwaehnungen: unerwartete Antwort: {\"a\":1}\n");
  EXPECT_EQ(result.status, 1);
}

// The token as a careless server or a library spells it back, and a
// proxy's password in curl's error: the terminal sees none of them.
class SpelledSecrets : public testing::ServedInstanceTest {
 protected:
  static constexpr const char* kLongToken = "Tok/AbC+dEf/1234567";
  SpelledSecrets() : ServedInstanceTest(kLongToken) {
    write_text(home_.config() / "account.json",
               compact_json(Json{{"instance", server_.instance()}, {"token", kLongToken}}));
  }
};

TEST_F(SpelledSecrets, NoneReachesTheTerminal) {
  const struct {
    std::string body;
    std::string shown;
  } cases[] = {
      {R"({"error":"Bearer Tok/AbC+dEf/1234567 ungueltig"})", "Bearer [geheim] ungueltig"},
      {"token=Tok%2FAbC%2BdEf/1234567", "token=[geheim]"},
      {R"({"detail":"Tok\/AbC+dEf\/1234567"})", R"({"detail":"[geheim]"})"},
      {R"({"error":"TOK/ABC+DEF/1234567"})", "[geheim]"},
  };
  for (const auto& c : cases) {
    serve("api/v1/timelines/home", c.body, 401);
    const ProcessResult result = run_process({vandrelld_path(), "--trocken"});
    EXPECT_EQ(result.out,
              "Konto auf " + server_.instance() + "\nStartseite: 401: " + c.shown + "\n");
  }
  const ProcessResult proxied =
      run_process({vandrelld_path(), "--trocken"},
                  {"HTTPS_PROXY=socks9://bob:Proxy-Pass-123@127.0.0.1:1", "https_proxy"});
  EXPECT_EQ(proxied.out.find("Proxy-Pass"), std::string::npos) << proxied.out;
  EXPECT_NE(proxied.out.find("socks9://[geheim]@127.0.0.1:1"), std::string::npos) << proxied.out;
}

}  // namespace
}  // namespace vandrell
