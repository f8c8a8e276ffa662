// vandrell-konto run as a process against the loopback instance, whose
// OAuth endpoints check the form fields they receive and know one client,
// one code ("beispiel-code") and one token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account_lock.h"
#include "base/file.h"
#include "base/json.h"
#include "support/https_server.h"
#include "support/sample_oauth.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::HttpsServer;
using testing::konto_path;
using testing::ProcessResult;
using testing::read_text;
using testing::run_process;
using testing::run_process_with_input;
using testing::ServerOptions;
using testing::start_process;
using testing::TempHome;
using testing::with_emulator;
using testing::write_text;

using testing::sample_oauth::kAppToken;
using testing::sample_oauth::kCode;
using testing::sample_oauth::kSecret;
using testing::sample_oauth::kToken;
// A token with characters that a form body percent-encodes.
constexpr const char* kOddToken = "TOK/mit+zeichen=lang";
// The token of an earlier login, which a new one replaces.
constexpr const char* kOldToken = "alter-zugangstoken";
// The instance's list of revocations names the client by this id. authorize_line() and
// registration() spell the same text out, so a changed id has to change there too.
constexpr const char* kClientId = "beispiel-client-id";
// Followed directly by authorize_line() in the output. A login that fails before the link, on a
// refused instance or an unusable lock for example, prints neither of the two.
constexpr const char* kPrompt =
    "Im Browser oeffnen, anmelden und den angezeigten Code hier eingeben:\n";

// Each test gets a fresh fixture: an empty temporary HOME and an instance of its own, whose
// request log and token lists start empty. The order of the members matters, since they are built
// from top to bottom: the paths derive from home_, and server_ takes answers_ when it starts.
class KontoCommands : public ::testing::Test {
 protected:
  // Runs the program to its end with `input` as the whole of its standard input; the path of the
  // program goes in front of the arguments. A failed check for secrets marks the test as failed
  // but still returns the result, so the caller's own expectations are evaluated as well.
  ProcessResult konto(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), konto_path());
    ProcessResult result = run_process_with_input(args, input);
    // Whatever the command, no secret ever reaches the output.
    for (const char* secret : {kToken, kSecret, kCode, kOddToken, kOldToken, kAppToken}) {
      // This is a plain substring search, so it does not match kOddToken in its percent-encoded
      // form. The test that has the instance repeat that token therefore compares the output in
      // full.
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
    }
    return result;
  }
  // Without an argument it types the one code the instance accepts, ended by a newline as at a
  // terminal.
  ProcessResult log_in(const std::string& code = std::string{kCode} + "\n") {
    return konto({"anmelden", server_.instance()}, code);
  }
  // The redirect address reads urn:ietf:wg:oauth:2.0:oob once %3A is turned back into a colon.
  // With it the instance shows the code for copying instead of sending the browser on to another
  // address. The newline at the end belongs to the expected output.
  std::string authorize_line() const {
    return "https://" + server_.instance() +
           "/oauth/authorize?client_id=beispiel-client-id&scope=read"
           "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&response_type=code\n";
  }
  // Reads the file anew at each call, so it shows what the last command left. The parse result is
  // dereferenced unchecked: the file must exist and hold valid JSON by then.
  Json account() const { return *parse_json(read_text(account_file_)); }
  // What a successful login stores under "app". The instance is part of it because client id and
  // secret count just for the server that gave them out.
  Json registration() const {
    return Json{{"client_id", "beispiel-client-id"},
                {"client_secret", kSecret},
                {"instance", server_.instance()}};
  }
  // A scripted path of the instance, asked with the program's own client.
  Json ask(const std::string& path) const { return testing::sample_oauth::ask(server_, path); }
  // The tokens the instance issued and revoked.
  Json oauth_state() { return ask("/_/oauth"); }
  // Entries are a method and a path, such as "POST /oauth/token". Fetching the log adds nothing to
  // the answer it gets, so a test can expect an empty list when the program sent no request.
  std::vector<std::string> requested() { return ask("/_/log").get<std::vector<std::string>>(); }
  // Compares whole entries and counts from the start of the server. A test with several logins has
  // to expect the sum, or subtract a count taken earlier.
  long requests_of(const std::string& request) {
    const std::vector<std::string> seen = requested();
    return std::count(seen.begin(), seen.end(), request);
  }
  // Every token the instance issued is revoked, or the one the file holds.
  void expect_no_orphan_tokens() {
    const Json state = oauth_state();
    // With no account file an empty object stands in. Its token then reads as "", which excuses no
    // issued token, so each of them has to be revoked.
    const Json file = std::filesystem::exists(account_file_) ? account() : Json::object();
    for (const Json& issued : state["issued"]) {
      // Tokens are matched by their text. To tell which client revoked one, or in which run, tests
      // look at the "revocations" list instead.
      const bool revoked = std::find(state["revoked"].begin(), state["revoked"].end(), issued) !=
                           state["revoked"].end();
      EXPECT_TRUE(revoked || file.value("token", "") == issued) << issued << " left valid";
    }
  }
  void expect_no_temporary() const {
    // symlink_status does not follow links, so a link left at this name counts as a leftover even
    // when its target does not exist.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(home_.config() / "account.json.konto")));
  }

  // Changes the instance's OAuth answers from now on (see https_server.py).
  void answer(const Json& changes) { write_text(answers_, changes.dump()); }

  TempHome home_;
  std::filesystem::path account_file_ = home_.config() / "account.json";
  // The server learns this path when it starts, while answer() writes the file later, in the
  // middle of a test. Each call replaces the whole file, so changes from an earlier call do not
  // add up.
  std::filesystem::path answers_ = home_.path() / "oauth-answers.json";
  // The lambda is called on the spot to set one option inside a member initializer. It reads
  // answers_ through `this`, so answers_ has to stay declared above server_.
  HttpsServer server_{[this] {
    ServerOptions options;
    options.oauth_answers = answers_;
    return options;
  }()};
};

// Command name and argument count are checked first. A call that does not fit gives the full usage
// text and status 2, which keeps it apart from a well-formed command that fails with status 1.
TEST_F(KontoCommands, UsageForNoUnknownOrMiscountedCommands) {
  const std::string usage =
      "vandrell-konto anmelden <instanz>        anmelden: Link zeigen, Code lesen, Zugang "
      "speichern\n"
      "vandrell-konto zeigen                    die Einstellungen zeigen (Token nur als "
      "gesetzt/fehlt)\n"
      "vandrell-konto setzen <name> <wert>      interval (ganze Sekunden ab 120), home, mentions, "
      "images, avatars, catch_up, content_warnings, actor_titles, server_markers, withdraw_read "
      "(ja/nein), notification_types (mention,reblog,... oder -)\n"
      "vandrell-konto an | aus                  den Abruf ein- oder ausschalten\n"
      "vandrell-konto abmelden                  den Zugang widerrufen und aus der Datei "
      "entfernen\n"
      "vandrell-konto seite [--kein-browser]    all das auf einer Seite im Browser\n";
  // The first case is a call with no arguments. {"seite", "--browser"} has a permitted count but
  // an unknown option, {"setzen", "interval"} is one argument short, and {"abmelden", "jetzt"} is
  // one too many.
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"seite", "--browser"},
                                                       {"seite", "--kein-browser", "x"},
                                                       {"hilfe"},
                                                       {"anmelden"},
                                                       {"zeigen", "x"},
                                                       {"setzen", "interval"},
                                                       {"an", "x"},
                                                       {"abmelden", "jetzt"},
                                                       {"--probe", "x"}};
  for (const auto& args : cases) {
    const ProcessResult result = konto(args);
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_FALSE(std::filesystem::exists(account_file_));
}

TEST_F(KontoCommands, LoginStoresInstanceTokenAndRegistration) {
  const ProcessResult result =
      konto({"anmelden", "https://" + server_.instance() + "/"}, std::string{"  "} + kCode + " \n");
  EXPECT_EQ(result.out,
            kPrompt + authorize_line() + "angemeldet als @anna auf " + server_.instance() + "\n");
  EXPECT_EQ(result.status, 0);
  // Compared as text and not as JSON, which also fixes the layout: sorted members, two spaces of
  // indentation and a newline at the end.
  EXPECT_EQ(read_text(account_file_),
            "{\n"
            "  \"app\": {\n"
            "    \"client_id\": \"beispiel-client-id\",\n"
            "    \"client_secret\": \"beispiel-client-geheimnis\",\n"
            "    \"instance\": \"" +
                server_.instance() +
                "\"\n"
                "  },\n"
                "  \"instance\": \"" +
                server_.instance() +
                "\",\n"
                "  \"token\": \"beispiel-zugangstoken\"\n"
                "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(account_file_.c_str(), &st), 0);
  // The mask leaves the permission bits alone. The file holds the token and the client secret, so
  // its owner may read and write it and nobody else may do either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_no_temporary();

  // A second login on the same instance checks the registration and
  // reuses it: one token request for the check, one for the code.
  EXPECT_EQ(log_in().status, 0);
  EXPECT_EQ(requests_of("POST /api/v1/apps"), 1);
  // The first login has no stored registration to check and sends one token request, for its code.
  // The second sends two, for the check and for its code: 1 + 2 = 3.
  EXPECT_EQ(requests_of("POST /oauth/token"), 3);
}

// Logging in again on the same instance replaces the access and nothing else. The markers still
// fit that instance's ids, a member the program does not know ("eigenes") survives, and "enabled":
// false is not switched back on.
TEST_F(KontoCommands, LoginKeepsOtherMembersAndTheMarkersOfTheSameInstance) {
  const Json before = {
      {"instance", server_.instance()}, {"interval", 300},        {"last_home", "17"},
      {"last_notification", "18"},      {"eigenes", {1, "zwei"}}, {"enabled", false}};
  write_text(account_file_, before.dump());
  ASSERT_EQ(log_in().status, 0);
  // Starting from a copy of the old content makes the comparison cover each member: a dropped,
  // added or altered one fails the test, not just a wrong token.
  Json expected = before;
  expected["token"] = kToken;
  expected["app"] = registration();
  EXPECT_EQ(account(), expected);
}

// The markers are ids the old instance gave out and mean nothing on a new one, so they go. A
// setting such as "avatars" belongs to the user and stays.
TEST_F(KontoCommands, LoginOnAnotherInstanceDropsTheMarkers) {
  // An old instance that no longer answers: its token cannot be revoked.
  write_text(
      account_file_,
      Json{{"instance", "127.0.0.1:1"},
           {"token", "alt"},
           {"last_home", "17"},
           {"last_notification", "18"},
           {"avatars", false},
           {"app", {{"instance", "127.0.0.1:1"}, {"client_id", "a"}, {"client_secret", "b"}}}}
          .dump());
  const ProcessResult result = log_in();
  // The leading newline pins the message to the start of a line of its own. The search stops after
  // the colon because the rest is the system's wording of the connection error. The failed
  // revocation leaves the status at 0.
  EXPECT_NE(result.out.find("\nalte Anmeldung nicht widerrufen: error sending request for url "
                            "(https://127.0.0.1:1/oauth/revoke): "),
            std::string::npos)
      << result.out;
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(account(), (Json{{"instance", server_.instance()},
                             {"token", kToken},
                             {"avatars", false},
                             {"app", registration()}}));
}

// Whatever stops a login, the file stays as it was, byte for byte. The old content is written on
// one line, unlike the program's indented layout, so even a rewrite with equal values would be
// noticed.
TEST_F(KontoCommands, FailedLoginsChangeNothing) {
  const std::string before = R"({"instance": "alt.example", "token": "alt"})";
  write_text(account_file_, before);
  struct Case {
    std::string instance;
    std::string input;
    std::string out;  // after the prompt lines, when there are any
  };
  const std::string prompt = kPrompt + authorize_line();
  const Case cases[] = {
      {server_.instance(), "falsch\n", prompt + "anmelden: 400: invalid_grant\n"},
      {server_.instance(), "", prompt + "anmelden: kein Code eingegeben\n"},
      {server_.instance(), " \t\n" + std::string{kCode} + "\n",
       prompt + "anmelden: kein Code eingegeben\n"},
      {server_.instance(), std::string(5000, 'c') + "\n", prompt + "anmelden: Code zu lang\n"},
      {"127.0.0.1:1", kCode,
       "anmelden: error sending request for url (https://127.0.0.1:1/api/v1/apps): "},
      {"http://" + server_.instance(), kCode,
       "anmelden: keine gueltige Instanz: http://" + server_.instance() + "\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = konto({"anmelden", c.instance}, c.input);
    // A prefix is enough because the connection error ends in system text that is not fixed here.
    // The next check makes sure that such a line is still ended by a newline.
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out;
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(read_text(account_file_), before);
    expect_no_temporary();
  }
  // No case got as far as an issued token, so there is none that would need revoking.
  EXPECT_TRUE(oauth_state()["issued"].empty());
}

// A refused instance reaches the terminal escaped.
TEST_F(KontoCommands, ARefusedInstanceIsShownEscaped) {
  const ProcessResult refused = konto({"anmelden", "evil\x1b[2J"});
  EXPECT_EQ(refused.out, "anmelden: keine gueltige Instanz: evil\\u{1b}[2J\n");
  EXPECT_EQ(refused.status, 1);
}

// Server texts never reach the terminal raw: an acct with control
// characters, C1 ones included, is no acct at all.
TEST_F(KontoCommands, ServerTextsAreEscaped) {
  // The account name is an option given when the server starts, so this test needs a second
  // instance beside the fixture's.
  HttpsServer odd{[] {
    ServerOptions options;
    // The literal is split because a hex escape takes in each hex digit that follows: without the
    // break, \x9B and the 2 would run together into one number. The bytes C2 9B are UTF-8 for
    // U+009B, a single control character that terminals may treat like ESC [.
    options.acct =
        "anna\x1b[31m\nrot\xC2\x9B"
        "2J";
    return options;
  }()};
  const ProcessResult result = konto({"anmelden", odd.instance()}, kCode);
  // The account name is asked for with the new token, so a token exists when the login stops, and
  // the message reports its revocation. Just the end is compared, since the link names `odd` while
  // authorize_line() names the fixture's instance.
  EXPECT_TRUE(
      result.out.ends_with("\nanmelden: Antwort mit ungueltigem acct (neuer Zugang widerrufen)\n"))
      << result.out;
  EXPECT_EQ(result.status, 1);
}

// What the user sees of an instance's answers is bounded: the values a
// login keeps must be short printable ASCII, an acct a user name with an
// optional host name, or the login stops before anything is written. A
// registration of 1.2 MiB would make a file that every later command
// refuses, abmelden included. A token whose account is refused is revoked
// (a token outside the bounds is none the program would send).
TEST_F(KontoCommands, LoginValuesOutsideTheirBoundsAreRefused) {
  const std::string before = R"({"instance": "alt.example", "token": "alt"})";
  const std::string apps = "/api/v1/apps";
  const std::string token = "/oauth/token";
  const std::string verify = "/api/v1/accounts/verify_credentials";
  // Each row overrides one field of one answer, keyed by the path that gives it. Rows with a
  // refusal name the field and say whether it is missing or of the wrong type ("ohne") or has a
  // bad value ("ungueltigem"). The last row is the counterpart: a user name with dots, dashes and
  // underscores and a punycode host has to pass.
  const struct {
    Json changes;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {{{apps, {{"client_id", std::string(1200 * 1024, 'x')}}}}, "ungueltigem client_id"},
      {{{apps, {{"client_id", "mit leerzeichen"}}}}, "ungueltigem client_id"},
      {{{apps, {{"client_secret", "geheim\u00e4"}}}}, "ungueltigem client_secret"},
      {{{apps, {{"client_secret", "tab\there"}}}}, "ungueltigem client_secret"},
      {{{apps, {{"client_secret", 17}}}}, "ohne client_secret"},
      {{{token, {{"access_token", std::string(1025, 'a')}}}}, "ungueltigem access_token"},
      {{{token, {{"access_token", nullptr}}}}, "ohne access_token"},
      {{{verify, {{"acct", "anna@evil host"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "anna\x1b[31m\nrot"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "anna@b\u00fccher.example"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "anna@@x.example"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "@x.example"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "anna@x..example"}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", std::string(1025, 'a')}}}}, "ungueltigem acct"},
      {{{verify, {{"acct", "anna_b.c-d@xn--bcher-kva.example"}}}}, nullptr},
  };
  for (const auto& c : cases) {
    // Cut short because the first row alone would put more than a megabyte into the trace.
    SCOPED_TRACE(c.changes.dump().substr(0, 120));
    // Written again for each row, so that a row does not depend on what the one before it left in
    // the file.
    write_text(account_file_, before);
    answer(c.changes);
    const ProcessResult result = log_in();
    if (c.refusal == nullptr) {
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_NE(account()["token"], "alt");
      continue;
    }
    // A refused account name is found after the token was issued and accepted, so these rows
    // expect the revocation in the message. The other rows stop before there is a token the
    // program would use.
    const bool issued = c.changes.contains(verify);
    // Builds the German sentence from the refusal. "ohne client_secret" starts with 'o' and gives
    // "Antwort ohne client_secret"; "ungueltigem acct" gives "Antwort mit ungueltigem acct",
    // followed by the note about the revoked token.
    const std::string expected = std::string{"anmelden: Antwort "} +
                                 (c.refusal[0] == 'o' ? "" : "mit ") + c.refusal +
                                 (issued ? " (neuer Zugang widerrufen)\n" : "\n");
    EXPECT_TRUE(result.out.ends_with(expected)) << result.out.substr(0, 400);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(account_file_), before);
    expect_no_temporary();
    if (issued) expect_no_orphan_tokens();
  }
  // An empty object takes back the last row's change, so the instance answers as usual again.
  answer(Json::object());
  write_text(account_file_, before);
  // The file holds no registration for its instance, so the revocation cannot succeed here. A
  // logout still returns 0, because the token is gone from the file.
  EXPECT_EQ(konto({"abmelden"}).status, 0) << "the file stays usable";
}

// A server that repeats the secrets of a request in its refusal, raw or
// percent-encoded as the form body carried them, is shown with
// "[geheim]" in their place: nothing of them reaches the terminal.
TEST_F(KontoCommands, SecretsRepeatedByTheInstanceAreHidden) {
  const std::string prompt = kPrompt + authorize_line();
  // "echo" has the instance refuse with the given status and repeat what it was sent. The client
  // id stays readable in the expected text, since it is no secret and stands in the link anyway.
  answer({{"/oauth/token", {{"echo", 400}}}});
  ProcessResult result = log_in();
  EXPECT_TRUE(
      result.out.starts_with(prompt +
                             "anmelden: 400: abgelehnt: grant_type=authorization_code&code=[geheim]"
                             "&client_id=beispiel-client-id&client_secret=[geheim]&"))
      << result.out;
  EXPECT_EQ(result.status, 1);

  // Replaces the answer file, so the token request works again and the login gets as far as asking
  // for the account. What comes back this time is the authorization header, not a form body.
  answer({{"/api/v1/accounts/verify_credentials", {{"echo", 401}}}});
  result = log_in();
  EXPECT_EQ(result.out,
            prompt + "anmelden: 401: abgelehnt: Bearer [geheim] (neuer Zugang widerrufen)\n");

  answer({{"/oauth/revoke", {{"echo", 403}}}});
  // kOddToken contains '/', '+' and '=', which the form body carries as %2F, %2B and %3D. A search
  // for the raw token alone would miss it in the repeated body, so this case needs the encoded
  // form to be hidden too.
  write_text(
      account_file_,
      Json{{"instance", server_.instance()}, {"token", kOddToken}, {"app", registration()}}.dump());
  result = konto({"abmelden"});
  EXPECT_EQ(result.out,
            "abgemeldet, Widerruf fehlgeschlagen: 403: abgelehnt: token=[geheim]"
            "&client_id=beispiel-client-id&client_secret=[geheim]\n");
  EXPECT_EQ(result.status, 0);
}

// Before any request the program makes and removes its temporary file
// where the write will go: an unwritable place is found before the
// instance issues a token that no file would hold. abmelden removes the
// token first and revokes only a token that is gone from the file.
TEST_F(KontoCommands, AnUnwritablePlaceIsFoundBeforeAnyRequest) {
  const std::filesystem::path temporary = home_.config() / "account.json.konto";
  // A directory at the temporary file's name, which no one can replace.
  std::filesystem::create_directories(temporary / "x");
  ProcessResult result = log_in();
  EXPECT_EQ(result.out, "anmelden: " + temporary.string() + " nicht anzulegen: Is a directory\n");
  EXPECT_EQ(result.status, 1);
  // An empty log shows that the failure came before the registration, and so before any step that
  // could bring a token into being.
  EXPECT_TRUE(requested().empty());

  const std::string logged_in =
      Json{{"instance", server_.instance()}, {"token", kToken}, {"app", registration()}}.dump();
  write_text(account_file_, logged_in);
  // The logout has to rewrite the file before it asks for the revocation. As the rewrite fails
  // here, the token has to stay both in the file and valid; the other order would leave the file
  // with a token that no longer works.
  result = konto({"abmelden"});
  EXPECT_EQ(result.out,
            "abmelden: " + temporary.string() + " nicht zu entfernen: Is a directory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_text(account_file_), logged_in);
  EXPECT_TRUE(oauth_state()["revoked"].empty()) << "nothing revoked that the file still holds";
}

// A link at account.json stays a link: the login and the logout are
// written into its target, which holds no token afterwards.
TEST_F(KontoCommands, ALinkedAccountFileStaysALink) {
  const std::filesystem::path target = home_.path() / "dotfiles" / "vandrell.json";
  std::filesystem::create_directories(target.parent_path());
  // The link is made by hand before the program has run, and create_symlink does not create
  // missing directories.
  std::filesystem::create_directories(home_.config());
  // A relative target is resolved from the directory that holds the link. The configuration
  // directory lies two levels below the temporary HOME, so ../../dotfiles is the directory created
  // above.
  std::filesystem::create_symlink("../../dotfiles/vandrell.json", account_file_);
  ASSERT_EQ(log_in().status, 0);
  // Renaming a finished temporary file onto account.json itself would put a regular file in the
  // place of the link, and the target would keep its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(account_file_));
  EXPECT_EQ((*parse_json(read_text(target)))["token"], kToken);
  ASSERT_EQ(konto({"abmelden"}).out, "abgemeldet, Zugang widerrufen\n");
  EXPECT_TRUE(std::filesystem::is_symlink(account_file_));
  EXPECT_EQ(*parse_json(read_text(target)),
            (Json{{"instance", server_.instance()}, {"app", registration()}}));
}

// With standard input closed the program must not take a socket of its
// own for it: the closed input is an empty one.
TEST_F(KontoCommands, AClosedStandardInputGivesNoCode) {
  // In the script, <&- closes standard input and exec replaces the shell, so the status is the
  // program's own. The words appended below become "$0" and "$@". The timeout ends a program that
  // waits for input forever, which then shows up as a wrong status.
  std::vector<std::string> args = {"timeout", "30", "sh", "-c", "exec \"$0\" \"$@\" <&-"};
  for (std::string& arg : with_emulator({konto_path(), "anmelden", server_.instance()})) {
    args.push_back(std::move(arg));
  }
  // Called directly instead of through konto(), which would supply a standard input and so undo
  // what the test is about.
  const ProcessResult result = run_process(args);
  EXPECT_EQ(result.out, kPrompt + authorize_line() + "anmelden: kein Code eingegeben\n");
  EXPECT_EQ(result.status, 1);
}

// First the defaults, shown without a file and without creating one, then a file with values that
// are unusable or have to be masked.
TEST_F(KontoCommands, ShowMasksTheTokenAndHidesTheRegistration) {
  ProcessResult result = konto({"zeigen"});
  EXPECT_EQ(result.out,
            "instance: fehlt\ntoken: fehlt\nenabled: ja\ninterval: 600\nhome: ja\nmentions: ja\n"
            "images: ja\navatars: ja\ncatch_up: nein\nnotification_types: -\n"
            "content_warnings: nein\nactor_titles: nein\nserver_markers: nein\n"
            "withdraw_read: nein\nlast_home: fehlt\nlast_notification: fehlt\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(std::filesystem::exists(account_file_));

  // Values of the wrong type count as missing: "images": "nein" is a string and not false, so the
  // default "ja" is shown, and "content_warnings": "ja" falls back to "nein". The interval of 30
  // is raised to the minimum of 120. The token appears as "gesetzt", while "app" and "url_key" do
  // not appear at all.
  write_text(account_file_, Json{{"instance", "m.example"},
                                 {"token", kToken},
                                 {"app", registration()},
                                 {"enabled", false},
                                 {"interval", 30},
                                 {"images", "nein"},
                                 {"avatars", false},
                                 {"catch_up", true},
                                 {"content_warnings", "ja"},
                                 {"withdraw_read", true},
                                 {"url_key", false},
                                 {"notification_types", {"mention", "x\x1b[2J"}},
                                 {"last_home", "1\x1b[2J"},
                                 {"last_notification", "9"}}
                                .dump());
  result = konto({"zeigen"});
  EXPECT_EQ(result.out,
            "instance: m.example\ntoken: gesetzt\nenabled: nein\ninterval: 120\nhome: ja\n"
            "mentions: ja\nimages: ja\navatars: nein\ncatch_up: ja\n"
            "notification_types: mention,x\\u{1b}[2J\ncontent_warnings: nein\n"
            "actor_titles: nein\nserver_markers: nein\nwithdraw_read: ja\n"
            "last_home: 1\\u{1b}[2J\nlast_notification: 9\n");
  EXPECT_EQ(result.status, 0);
}

// Values are set one after another on the same file, so the text compared in the middle of the
// test is the sum of the accepted calls. The refused ones are then measured against that text.
TEST_F(KontoCommands, SetChangesOneMemberAndRefusesBadValues) {
  write_text(account_file_, R"({"token": "t", "home": true, "interval": 600})");
  ::chmod(account_file_.c_str(), 0644);
  const struct {
    const char* name;
    const char* value;
    const char* out;
  } good[] = {
      {"interval", "300", "interval = 300\n"}, {"interval", "120", "interval = 120\n"},
      {"home", "nein", "home = nein\n"},       {"mentions", "nein", "mentions = nein\n"},
      {"images", "ja", "images = ja\n"},       {"avatars", "nein", "avatars = nein\n"},
  };
  for (const auto& c : good) {
    const ProcessResult result = konto({"setzen", c.name, c.value});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 0);
  }
  const std::string after = read_text(account_file_);
  // "interval" holds 120, from the later of its two calls and also the smallest value allowed. The
  // token was not named in any call and is still there.
  EXPECT_EQ(after,
            "{\n  \"avatars\": false,\n  \"home\": false,\n  \"images\": true,\n"
            "  \"interval\": 120,\n  \"mentions\": false,\n  \"token\": \"t\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(account_file_.c_str(), &st), 0);
  // The file was opened up to 0644 before the first call, so this shows that a write narrows the
  // mode of an existing file as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const struct {
    const char* name;
    const char* value;
    const char* out;
  } bad[] = {
      {"interval", "119", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "-600", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "600.5", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "10m", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "99999999999999999999", "setzen: interval: ganze Sekunden ab 120\n"},
      {"home", "false", "setzen: home: ja oder nein\n"},
      {"avatars", "Ja", "setzen: avatars: ja oder nein\n"},
      {"enabled", "ja",
       "setzen: unbekannte Einstellung: enabled (bekannt: interval, home, mentions, images, "
       "avatars, catch_up, notification_types, content_warnings, actor_titles, server_markers, "
       "withdraw_read)\n"},
  };
  for (const auto& c : bad) {
    const ProcessResult result = konto({"setzen", c.name, c.value});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(account_file_), after);
  }
  expect_no_temporary();
}

TEST_F(KontoCommands, SetTheOptInsAndShowThem) {
  // The file starts with a plain string under "notification_types", which is no list. Setting the
  // types replaces it with an array instead of building on it.
  write_text(account_file_, R"({"token": "t", "url_key": true, "notification_types": "mention"})");
  const struct {
    const char* name;
    const char* value;
    const char* out;
  } good[] = {
      {"catch_up", "ja", "catch_up = ja\n"},
      {"content_warnings", "ja", "content_warnings = ja\n"},
      {"actor_titles", "nein", "actor_titles = nein\n"},
      {"server_markers", "ja", "server_markers = ja\n"},
      {"withdraw_read", "ja", "withdraw_read = ja\n"},
      {"notification_types", "-", "notification_types = -\n"},
      {"notification_types", "follow", "notification_types = follow\n"},
      // Every type with a label, and one a server adds of its own.
      {"notification_types",
       "mention,favourite,reblog,status,update,poll,quote,quoted_update,follow,follow_request,"
       "admin.sign_up,admin.report,moderation_warning,severed_relationships,pending.reply",
       "notification_types = mention,favourite,reblog,status,update,poll,quote,quoted_update,"
       "follow,follow_request,admin.sign_up,admin.report,moderation_warning,severed_relationships,"
       "pending.reply\n"},
      {"notification_types", "mention,reblog,admin.sign_up,follow_request",
       "notification_types = mention,reblog,admin.sign_up,follow_request\n"},
  };
  for (const auto& c : good) {
    const ProcessResult result = konto({"setzen", c.name, c.value});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(
      account(),
      (Json{{"token", "t"},
            {"catch_up", true},
            {"content_warnings", true},
            {"actor_titles", false},
            {"server_markers", true},
            {"withdraw_read", true},
            {"url_key", true},
            {"notification_types", {"mention", "reblog", "admin.sign_up", "follow_request"}}}))
      << "url_key, which no longer does anything, stays untouched";
  const std::string after = read_text(account_file_);

  // url_key no longer does anything, so it is no setting any more.
  const std::string url_key_unknown =
      "setzen: unbekannte Einstellung: url_key (bekannt: interval, home, mentions, images, "
      "avatars, catch_up, notification_types, content_warnings, actor_titles, server_markers, "
      "withdraw_read)\n";
  const std::string list_refused =
      "setzen: notification_types: Typnamen durch Komma getrennt oder -\n";
  const struct {
    const char* name;
    const char* value;
    std::string out;
  } bad[] = {
      {"catch_up", "true", "setzen: catch_up: ja oder nein\n"},
      {"withdraw_read", "", "setzen: withdraw_read: ja oder nein\n"},
      {"url_key", "nein", url_key_unknown},
      {"url_key", "ja", url_key_unknown},
      {"notification_types", "", list_refused},
      {"notification_types", ",", list_refused},
      {"notification_types", "mention,", list_refused},
      {"notification_types", ",mention", list_refused},
      {"notification_types", "mention,,reblog", list_refused},
      {"notification_types", "mention, reblog", list_refused},
      {"notification_types", "Mention", list_refused},
      {"notification_types", "mention;reblog", list_refused},
      {"notification_types", "mention,-", list_refused},
      {"notification_types", "--", list_refused},
      {"notification_types", "[\"mention\"]", list_refused},
      {"notification_types", "mention\x1b[2J", list_refused},
  };
  for (const auto& c : bad) {
    const ProcessResult result = konto({"setzen", c.name, c.value});
    // The value is added to the message because many rows share the same name and the same
    // expected text.
    EXPECT_EQ(result.out, c.out) << c.value;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(account_file_), after);
  }
  expect_no_temporary();

  const ProcessResult shown = konto({"zeigen"});
  // One unbroken stretch of the output, so the order of the lines is checked along with their
  // values. "avatars" was not set and shows its default.
  EXPECT_NE(shown.out.find("avatars: ja\ncatch_up: ja\n"
                           "notification_types: mention,reblog,admin.sign_up,follow_request\n"
                           "content_warnings: ja\nactor_titles: nein\n"
                           "server_markers: ja\nwithdraw_read: ja\nlast_home: fehlt\n"),
            std::string::npos)
      << shown.out;

  // A list the daemon reads as missing is shown as missing.
  for (const Json& types : {Json::array(), Json{"mention", 1}, Json("mention")}) {
    // The three forms are an empty array, an array with a number in it and a bare string. In the
    // second, the one wrong entry makes the whole list count as missing, "mention" included.
    write_text(account_file_, Json{{"notification_types", types}}.dump());
    EXPECT_NE(konto({"zeigen"}).out.find("\nnotification_types: -\n"), std::string::npos) << types;
  }
}

TEST_F(KontoCommands, OnAndOffSwitchPolling) {
  ProcessResult result = konto({"aus"});
  EXPECT_EQ(result.out, "enabled = nein\n");
  EXPECT_EQ(result.status, 0);
  // With no file to begin with, aus creates one that holds just this member; the defaults are not
  // written out. an then stores true instead of removing the member.
  EXPECT_EQ(account(), (Json{{"enabled", false}}));
  result = konto({"an"});
  EXPECT_EQ(result.out, "enabled = ja\n");
  EXPECT_EQ(account(), (Json{{"enabled", true}}));
}

// A file the program cannot understand may still hold something the user wants back, so each
// command stops at it, zeigen and anmelden included, and reports the reason.
TEST_F(KontoCommands, FilesThatAreNoObjectAreLeftAlone) {
  const std::string path = account_file_.string();
  const struct {
    const char* text;  // nullptr: a directory
    const char* reason;
  } files[] = {
      {"{\"instance\": ", " ist kein JSON-Objekt: "},
      {"[\"instance\"]", " ist kein JSON-Objekt\n"},
      {nullptr, " nicht lesbar: Is a directory\n"},
  };
  const std::vector<std::vector<std::string>> commands = {{"anmelden", server_.instance()},
                                                          {"zeigen"},
                                                          {"setzen", "interval", "300"},
                                                          {"an"},
                                                          {"aus"},
                                                          {"abmelden"}};
  for (const auto& file : files) {
    // The previous round may have left a file or a directory that is not empty; remove_all clears
    // both.
    std::filesystem::remove_all(account_file_);
    if (file.text != nullptr) {
      write_text(account_file_, file.text);
    } else {
      // The entry inside shows at the end of the round that the directory is still the same one
      // and was not emptied or replaced.
      std::filesystem::create_directories(account_file_ / "drin");
    }
    for (const auto& command : commands) {
      // The code is supplied to each command, so a login that failed to stop at the file would run
      // on and be caught by the checks below.
      const ProcessResult result = konto(command, kCode);
      EXPECT_TRUE(result.out.starts_with(command[0] + ": " + path + file.reason)) << result.out;
      // Exactly one line: the prompt and the link would add further ones, so a login has to stop
      // before it shows them.
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
      EXPECT_EQ(result.status, 1);
      if (file.text != nullptr) {
        EXPECT_EQ(read_text(account_file_), file.text);
      }
      expect_no_temporary();
    }
    // Holds for both kinds of round: the directory has to be there when one was made, and must not
    // be there when a text file was.
    EXPECT_EQ(file.text == nullptr, std::filesystem::is_directory(account_file_ / "drin"));
  }
  EXPECT_TRUE(requested().empty()) << "nothing is asked of the instance";
}

TEST_F(KontoCommands, LogoutRevokesTheTokenAndKeepsTheRegistration) {
  ASSERT_EQ(log_in().status, 0);
  ProcessResult result = konto({"abmelden"});
  EXPECT_EQ(result.out, "abgemeldet, Zugang widerrufen\n");
  EXPECT_EQ(result.status, 0);
  // The token of the login is the sole entry. That login found no stored registration to check, so
  // no token from a check was revoked before it.
  EXPECT_EQ(oauth_state()["revoked"], Json::array({kToken}));
  // The registration stays so that a later login on this instance can use it again instead of
  // registering anew.
  EXPECT_EQ(account(), (Json{{"instance", server_.instance()}, {"app", registration()}}));
  expect_no_temporary();

  // A repeated logout finds no token. That is reported, but it is not an error.
  result = konto({"abmelden"});
  EXPECT_EQ(result.out, "nicht angemeldet\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(KontoCommands, LogoutWithoutAnAnsweringInstanceStillRemovesTheToken) {
  // Hides the fixture's registration() within this test: the file has to name an instance at which
  // nothing listens.
  const Json registration = {
      {"instance", "127.0.0.1:1"}, {"client_id", "a"}, {"client_secret", "b"}};
  write_text(account_file_,
             Json{{"instance", "127.0.0.1:1"}, {"token", kToken}, {"app", registration}}.dump());
  ProcessResult result = konto({"abmelden"});
  EXPECT_TRUE(
      result.out.starts_with("abgemeldet, Widerruf fehlgeschlagen: error sending request for url "
                             "(https://127.0.0.1:1/oauth/revoke): "))
      << result.out;
  EXPECT_EQ(result.status, 0);
  // The token leaves the file even though the revocation failed. A user must be able to log out
  // while the instance is down.
  EXPECT_EQ(account(), (Json{{"instance", "127.0.0.1:1"}, {"app", registration}}));

  // Without a registration for the instance there is nobody to ask.
  write_text(account_file_, Json{{"instance", server_.instance()}, {"token", kToken}}.dump());
  result = konto({"abmelden"});
  EXPECT_EQ(result.out, "abgemeldet, Widerruf fehlgeschlagen: keine Registrierung fuer " +
                            server_.instance() + " gespeichert\n");
  EXPECT_EQ(account(), (Json{{"instance", server_.instance()}}));
}

// --- what a login leaves behind: the registration, the lock, the tokens ------

// A stored registration is checked with a client-credentials grant before
// the link is shown: one the instance has dropped gives a link that fails
// in the browser, out of the program's sight. Only invalid_client or a 401
// means dropped; the check's own token is revoked at once.
TEST_F(KontoCommands, TheStoredRegistrationIsCheckedBeforeTheLink) {
  const Json dropped = {{"client_id", "verschwundene-client-id"},
                        {"client_secret", "verschwundenes-geheimnis"},
                        {"instance", server_.instance()}};
  // The key names the grant used for the check, so just that request is refused. The code is still
  // exchanged normally, and each case can end in a successful login.
  const auto refusing = [](int status, const char* error) {
    return Json{{"client_credentials", {{"refuse", {status, error}}}}};
  };
  // The last two rows mark the limit: a 400 with another error, or a 503, says nothing about the
  // registration, so it is kept and used. Replacing it there would register a new client whenever
  // an instance has a bad moment.
  const struct {
    const char* what;
    Json stored;
    Json changes;
    bool registered_anew;
  } cases[] = {
      {"unknown to the instance", dropped, Json::object(), true},
      {"known", registration(), Json::object(), false},
      {"refused with 401", registration(), refusing(401, "unauthorized"), true},
      {"invalid_client with 400", registration(), refusing(400, "invalid_client"), true},
      {"grant not supported", registration(), refusing(400, "unsupported_grant_type"), false},
      {"instance failing", registration(), refusing(503, "Service Unavailable"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.changes);
    write_text(account_file_, Json{{"instance", server_.instance()}, {"app", c.stored}}.dump());
    // The log runs on through all the cases, so each one looks at the difference: one new
    // registration or none.
    const long registrations = requests_of("POST /api/v1/apps");
    const ProcessResult result = log_in();
    EXPECT_EQ(result.out,
              kPrompt + authorize_line() + "angemeldet als @anna auf " + server_.instance() + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(requests_of("POST /api/v1/apps") - registrations, c.registered_anew ? 1 : 0);
    EXPECT_EQ(account()["app"], registration());
    expect_no_orphan_tokens();
  }
  // Of the six checks just the one in "known" was answered with a token; the others were refused
  // and had nothing to revoke. The files held no earlier token either, so no replaced one adds to
  // the list.
  EXPECT_EQ(oauth_state()["revocations"],
            Json::array({{{"token", kAppToken}, {"client_id", kClientId}}}))
      << "the one check that got a token revoked it with the checked registration";
}

// A new login revokes the token it replaces, with the registration that
// token was stored with, after the store; a failed revocation is a line,
// not a failure.
TEST_F(KontoCommands, ALoginRevokesTheTokenItReplaces) {
  // A second instance with its own list of revocations, which makes it visible to which of the two
  // servers a revocation was sent. It knows the same client id and secret.
  HttpsServer old_server;
  const Json old_app = {
      {"client_id", kClientId}, {"client_secret", kSecret}, {"instance", old_server.instance()}};
  const Json dropped = {{"client_id", "verschwundene-client-id"},
                        {"client_secret", "verschwundenes-geheimnis"},
                        {"instance", server_.instance()}};
  const std::string here = server_.instance();
  const Json revoked_here = {{"token", kOldToken}, {"client_id", kClientId}};
  const Json app_token_revoked = {{"token", kAppToken}, {"client_id", kClientId}};
  const struct {
    const char* what;
    Json file;
    Json changes;
    std::string line;  // after "angemeldet als ..."
    Json revocations;  // here
    Json revocations_there;
  } cases[] = {
      {"same instance",
       {{"instance", here}, {"token", kOldToken}, {"app", registration()}},
       Json::object(),
       "alte Anmeldung widerrufen\n",
       {app_token_revoked, revoked_here},
       Json::array()},
      {"same instance, its registration dropped",
       {{"instance", here}, {"token", kOldToken}, {"app", dropped}},
       Json::object(),
       "alte Anmeldung nicht widerrufen: 403: unauthorized_client\n",
       Json::array(),
       Json::array()},
      {"another instance",
       {{"instance", old_server.instance()}, {"token", kOldToken}, {"app", old_app}},
       Json::object(),
       "alte Anmeldung widerrufen\n",
       Json::array(),
       {revoked_here}},
      {"no registration stored",
       {{"instance", old_server.instance()}, {"token", kOldToken}},
       Json::object(),
       "alte Anmeldung nicht widerrufen: keine Registrierung fuer " + old_server.instance() +
           " gespeichert\n",
       Json::array(),
       Json::array()},
      {"revocation refused",
       {{"instance", here}, {"token", kOldToken}, {"app", registration()}},
       {{"/oauth/revoke", {{"refuse", {503, "kaputt"}}}}},
       "alte Anmeldung nicht widerrufen: 503: kaputt\n",
       Json::array(),
       Json::array()},
      {"the same token again",
       {{"instance", here}, {"token", kToken}, {"app", registration()}},
       Json::object(),
       "",
       {app_token_revoked},
       Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both servers live through all the cases and their lists keep growing. The sizes taken here
    // mark where the entries of this case begin.
    const std::size_t before_here = oauth_state()["revocations"].size();
    const std::size_t before_there =
        testing::sample_oauth::ask(old_server, "/_/oauth")["revocations"].size();
    answer(c.changes);
    write_text(account_file_, c.file.dump());
    const ProcessResult result = log_in();
    EXPECT_EQ(result.out,
              kPrompt + authorize_line() + "angemeldet als @anna auf " + here + "\n" + c.line);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(account()["token"], kToken);
    const Json here_now = oauth_state()["revocations"];
    const Json there_now = testing::sample_oauth::ask(old_server, "/_/oauth")["revocations"];
    // Cuts off what earlier cases left. The vector in between makes an empty rest an empty array,
    // which is equal to Json::array() and not to null.
    EXPECT_EQ(Json(std::vector<Json>(here_now.begin() + before_here, here_now.end())),
              c.revocations);
    EXPECT_EQ(Json(std::vector<Json>(there_now.begin() + before_there, there_now.end())),
              c.revocations_there);
  }
}

// The lock is proved (taken and let go) before the first request: a lock
// that cannot be had would otherwise be found only after the instance
// issued a token.
TEST_F(KontoCommands, ALockThatCannotBeHadIsFoundBeforeAnyRequest) {
  const std::filesystem::path lock = home_.config() / "account.json.lock";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a directory", [&] { std::filesystem::create_directories(lock / "x"); },
       "nicht zu oeffnen: Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       "nicht zu oeffnen: keine gewoehnliche Datei"},
      {"a link", [&] { std::filesystem::create_symlink("anderswo", lock); },
       "nicht zu oeffnen: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(home_.config());
    std::filesystem::remove_all(lock);
    c.make();
    const ProcessResult result = log_in();
    // The whole output is this one line: the login ended before prompt and link.
    EXPECT_EQ(result.out, "anmelden: " + lock.string() + " " + c.reason + "\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_TRUE(requested().empty());
  EXPECT_FALSE(std::filesystem::exists(account_file_));
}

// anmelden run beside the test, which writes the code once the link shows.
class KontoLoginWaiting : public KontoCommands {
 protected:
  // Returns once the link is in the output, when the program has finished its first requests and
  // waits for the code. It returns void because the ASSERT macros need that. Call it once, before
  // enter_code().
  void start() {
    int fds[2];
    // Close-on-exec keeps the write end out of the child. If the child held a copy of it, its
    // standard input would not end when enter_code() closes this one.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Closed here when start() returns; by then the child has its own standard input. The write
    // end moves into input_ and stays open, which keeps the program waiting.
    const FileDescriptor read_end{fds[0]};
    input_ = FileDescriptor{fds[1]};
    const FileDescriptor out{
        ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    pid_ = start_process({konto_path(), "anmelden", server_.instance()}, out.get(), {},
                         read_end.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The output goes to a file that is read again in each round. The text searched for includes
    // the newline, so a half-written link does not count. After 60 seconds the test fails and
    // shows what had been written.
    while (read_text(output_).find(authorize_line()) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_text(output_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Supplies the code, ends the input and waits for the program, so the returned output is
  // complete. A program killed by a signal has no exit status and is reported as -1.
  ProcessResult enter_code() {
    EXPECT_TRUE(write_all(input_.get(), std::string{kCode} + "\n").ok());
    input_.close();
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(output_)};
  }

  std::filesystem::path output_ = home_.path() / "anmelden.out";
  FileDescriptor input_;
  pid_t pid_ = -1;
};

// The wait for the code holds no lock: the daemon saves its markers
// meanwhile, and the login is stored once the lock is free again.
TEST_F(KontoLoginWaiting, TheLockIsFreeWhileTheCodeIsAwaited) {
  start();
  {
    // Two separate outcomes: an error when the lock could not be tried at all, and success without
    // a value when someone else holds it. The block matters too: the lock is let go at its end,
    // and without that the login below could not be stored.
    Result<std::optional<AccountLock>> held = try_lock_account();
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(held->has_value()) << "the lock is held during the wait for the code";
  }
  const ProcessResult result = enter_code();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(account()["token"], kToken);
}

// A lock held past the wait at the store: the new token is stored nowhere,
// so it is revoked, and the message says so.
TEST_F(KontoLoginWaiting, ALockHeldAtTheStoreRevokesTheNewToken) {
  const std::string before = Json{{"instance", "alt.example"}, {"token", "alt"}}.dump();
  write_text(account_file_, before);
  start();
  // Taken after the link has appeared, since the program tries the lock before its first request
  // and would otherwise stop there. It is held to the end of the test, longer than the five
  // seconds the program waits at the store.
  Result<std::optional<AccountLock>> held = try_lock_account();
  ASSERT_TRUE(held.ok() && held->has_value());
  const ProcessResult result = enter_code();
  EXPECT_EQ(result.out, kPrompt + authorize_line() +
                            "anmelden: Kontodatei gesperrt (5 s gewartet) (neuer Zugang "
                            "widerrufen)\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_text(account_file_), before);
  // The stored file had no registration, so no check took place and the new login's token is the
  // sole entry. It was revoked with the registration made during this same login, which is not
  // stored anywhere either.
  EXPECT_EQ(oauth_state()["revocations"],
            Json::array({{{"token", kToken}, {"client_id", kClientId}}}));
}

}  // namespace
}  // namespace vandrell
