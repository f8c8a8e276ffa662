// vandrell-konto seite run as a process and asked over HTTP on loopback:
// the guards, the settings, the login against the loopback instance, the
// logout, the end, the lock of a second page, and the state it shows.
// Every answer is checked for the headers every answer carries, for
// secrets, and (pages) for what WebKit 534 can show.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "account/account_lock.h"
#include "base/file.h"
#include "base/hex.h"
#include "base/json.h"
#include "feed/feed.h"
#include "konto/page_http.h"
#include "support/https_server.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/run_loop.h"
#include "support/sample_oauth.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::ChildProcess;
using testing::HttpsServer;
using testing::konto_path;
using testing::read_text;
using testing::ServerOptions;
using testing::TempHome;
using testing::write_text;

using testing::sample_oauth::kCode;
using testing::sample_oauth::kSecret;
using testing::sample_oauth::kToken;

// --- a raw HTTP client: the guards are about exact heads ------------------

FileDescriptor connect_to(int port) {
  // SOCK_CLOEXEC keeps the socket out of child processes the tests spawn later. The FileDescriptor
  // owns it, so the throw below closes it as well.
  FileDescriptor fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  // A page that neither answers nor closes makes recv fail after 20 s, so a test cannot hang. The
  // limit has to stay above the page's own 10 s and above the 5 s it waits for a locked account
  // file.
  const timeval limit{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// The head keeps the status line and the line break of its last header, but not the empty line
// after it; header() relies on both ends.
struct Answer {
  int status = 0;  // 0: closed without an answer
  std::string head;
  std::string body;

  // The value of header `name` (exact case as the server writes it).
  std::optional<std::string> header(const std::string& name) const {
    // The leading line break ties the name to the start of a line, so text inside another header's
    // value is not taken for it. The first header is found too, because the status line before it
    // ends with the same break.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Reads until the peer closes, without looking at Content-Length. A request that lets the page
// keep the connection open would therefore wait for the receive limit, which is why the requests
// here ask for Connection: close.
Answer read_answer(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  Answer answer;
  const std::size_t end = bytes.find("\r\n\r\n");
  // Twelve bytes is the length of "HTTP/1.1 200"; the status digits are the three from offset 9.
  // Anything shorter, or without the empty line that ends a head, counts as no answer and leaves
  // the status at 0.
  if (bytes.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(bytes.substr(9, 3));
  answer.head = bytes.substr(0, end + 2);
  answer.body = bytes.substr(end + 4);
  return answer;
}

Answer send_request(int port, const std::string& request) {
  const FileDescriptor fd = connect_to(port);
  // A failed write is left to the answer to judge: with a head or body over the limit the page may
  // answer and close before it has taken all of the request.
  static_cast<void>(write_all(fd.get(), request));
  return read_answer(fd.get());
}

// Names go into the body unencoded, so they must consist of characters that need no encoding.
// Values may hold anything, such as the line breaks and commas the tests send.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + '=' + percent_encode(value);
  }
  return body;
}

// What WebKit 534 shows as meant: no script, no flexbox or grid, only old
// input types, a viewport.
void expect_static_html(const std::string& html) {
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // The white space in front is part of the pattern: " onclick=" is found, while an attribute that
  // merely has "on" inside its name is not.
  EXPECT_FALSE(std::regex_search(html, std::regex{R"(\son[a-z]+=)"})) << "an event handler";
  // This looks at the whole page, not just its styles, so a log line or account name with "grid"
  // in it would fail here as well.
  EXPECT_FALSE(std::regex_search(html, std::regex{"flex|grid", std::regex::icase}));
  EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width"), std::string::npos);
  const std::regex input{"<input[^>]*>"};
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input);
       it != std::sregex_iterator(); ++it) {
    std::smatch type;
    // The match in `type` points into this string, so the tag needs a name of its own that lives
    // as long as the match is read.
    const std::string tag = it->str();
    // A failed ASSERT leaves this function and not the calling test; the remaining inputs of that
    // page then go unchecked.
    ASSERT_TRUE(std::regex_search(tag, type, std::regex{"type=\"([a-z]+)\""})) << tag;
    EXPECT_TRUE(type[1] == "text" || type[1] == "hidden" || type[1] == "radio" ||
                type[1] == "submit")
        << tag;
  }
}

// The pattern needs one group, whose text is the result. No match and an empty group both give "",
// so a test that expects an empty string cannot tell them apart.
std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex{pattern})) return {};
  return match[1];
}

// Each test gets a fresh home, a fresh loopback instance and a running page. Requests go through
// raw(), which puts every answer through checked(); a test that expects a connection to close
// without an answer has to use connect_to() and read_answer() itself.
class KontoPage : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // A test that calls this again must stop the running page first, or the new process would just
  // print the address of the old one and end. The bare variable name leaves the page without a
  // session bus; "NAME=value" gives it one.
  void start(const testing::EnvChanges& env = {"DBUS_SESSION_BUS_ADDRESS"}) {
    // The run number gives each start its own output file (seite-1.out, seite-2.out), so the wait
    // below cannot be met by the address an earlier run printed.
    page_ = ChildProcess::spawn({konto_path(), "seite", "--kein-browser"},
                                home_.path() / ("seite-" + std::to_string(++runs_) + ".out"), env);
    // The address ends with a slash and a line break, so seeing both means that the line is
    // complete and not half written.
    ASSERT_TRUE(page_->wait_for_output("/\n")) << read_text(page_->output());
    address_ = read_text(page_->output());
    // The matches point into address_, which must stay unchanged until port and path are copied
    // out below. A full match has three parts: the whole line, the port and the secret path; no
    // match leaves none.
    const std::smatch parts = [this] {
      std::smatch m;
      std::regex_match(address_, m,
                       std::regex{"http://127\\.0\\.0\\.1:([0-9]+)(/[0-9a-f]{32}/)\n"});
      return m;
    }();
    ASSERT_EQ(parts.size(), 3u) << address_;
    port_ = std::stoi(parts[1]);
    base_ = parts[2];
  }

  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every answer: the four headers, no CORS, no secret.
  Answer checked(const Answer& answer) {
    // Status 0 is a failure here, because the callers of checked() all expect an answer, be it a
    // refusal.
    EXPECT_NE(answer.status, 0);
    // The expected values come from the table in konto/page_http.h, so a header added to that
    // table is demanded of refusals and redirects too.
    for (const auto& [name, value] : kPageHeaders) {
      EXPECT_EQ(answer.header(std::string{name}), std::string{value}) << answer.head;
    }
    EXPECT_EQ(answer.head.find("Access-Control"), std::string::npos) << answer.head;
    for (const char* secret : {kToken, kSecret, kCode}) {
      EXPECT_EQ(answer.head.find(secret), std::string::npos);
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret;
    }
    // Refusals, redirects and the empty answer to HEAD are no pages, so the HTML rules are left
    // out for them.
    if (answer.status == 200 && !answer.body.empty()) expect_static_html(answer.body);
    return answer;
  }

  Answer raw(const std::string& request) { return checked(send_request(port_, request)); }

  // The path is appended to base_, which ends with a slash, so it must not begin with one.
  Answer get(const std::string& path = "") {
    return raw("GET " + base_ + path + " HTTP/1.1\r\nHost: " + authority() +
               "\r\nConnection: close\r\n\r\n");
  }
  std::string page() {
    const Answer answer = get();
    EXPECT_EQ(answer.status, 200);
    return answer.body;
  }
  // Fetches the page to get the token. Where the page shows no form the result is empty, and a
  // post made with it carries an empty token.
  std::string form_token() {
    return first_match(page(), "name=\"formular\" value=\"([0-9a-f]+)\"");
  }

  // Takes two requests: form_token() loads the page for the token, then the form is sent. `extra`
  // is put between the header lines as it is, so each line in it must end with its own line break.
  Answer post(const std::string& action, std::vector<std::pair<std::string, std::string>> fields,
              const std::string& extra = "") {
    fields.insert(fields.begin(), {"formular", form_token()});
    const std::string body = form(fields);
    return raw("POST " + base_ + action + " HTTP/1.1\r\nHost: " + authority() + "\r\n" + extra +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  // The lines the last action left on the page.
  std::string messages() {
    // The dot does not match a line break, so this works because the page separates its messages
    // with <br>. Those become "\n", and a message therefore ends with one in the expected texts.
    // HTML escapes are left as they stand.
    std::string text = first_match(page(), "<div class=\"m\" id=\"meldung\">(.*?)</div>");
    return std::regex_replace(text, std::regex{"<br>"}, "\n");
  }
  std::vector<std::pair<std::string, std::string>> shown_settings() {
    const std::string html = page();
    std::vector<std::pair<std::string, std::string>> fields;
    // The hidden vorher_ fields hold the values as the page was loaded. From vorher_interval = 300
    // come two fields, interval = 300 and vorher_interval = 300, which is what a browser sends
    // when nothing was edited.
    const std::regex shown{"name=\"vorher_([a-z_]+)\" value=\"([^\"]*)\""};
    for (auto it = std::sregex_iterator(html.begin(), html.end(), shown);
         it != std::sregex_iterator(); ++it) {
      fields.emplace_back((*it)[1], (*it)[2]);
      fields.emplace_back("vorher_" + (*it)[1].str(), (*it)[2]);
    }
    return fields;
  }
  // The settings form as shown, with `changes` made.
  Answer save(const std::vector<std::pair<std::string, std::string>>& changes) {
    auto fields = shown_settings();
    for (const auto& [name, value] : changes) {
      for (auto& field : fields) {
        // The vorher_ twin keeps its old value, and that difference is what tells the page of a
        // change. A name the form does not show is passed over silently, so a misspelt one ends in
        // "nichts geaendert".
        if (field.first == name) field.second = value;
      }
    }
    return post("einstellungen", fields);
  }

  Json ask(const std::string& path) const { return testing::sample_oauth::ask(server_, path); }
  std::vector<std::string> requested() { return ask("/_/log").get<std::vector<std::string>>(); }

  void log_in() {
    EXPECT_EQ(post("anmelden", {{"instanz", server_.instance()}}).status, 303);
    EXPECT_EQ(post("code", {{"code", kCode}}).status, 303);
    EXPECT_EQ(messages(), "angemeldet als @anna auf " + server_.instance() + "\n");
  }

  TempHome home_;
  // Built from home_, so it has to be declared after it.
  std::filesystem::path account_file_ = home_.config() / "account.json";
  HttpsServer server_;
  // Declared after the home and the server, and so destroyed before them.
  std::optional<ChildProcess> page_;
  int runs_ = 0;
  // The line as printed, with its line break; the output of a second page and seite.lock are
  // compared with it byte for byte.
  std::string address_;
  int port_ = 0;
  // The secret path, with a slash at both ends.
  std::string base_;
};

TEST_F(KontoPage, GuardTable) {
  const std::string host = "Host: " + authority() + "\r\n";
  // Fetched once for the whole table, so the cases that end in 303 also show that the token
  // outlasts a successful post.
  const std::string token = form_token();
  const std::string good = "formular=" + token;
  // As long as the real token, so that its content and not its length must be what gets it
  // refused; the shorter token below covers the length.
  const std::string other_token = "formular=" + std::string(token.size(), '0');
  // Builds requests that post() and get() cannot make, with hosts missing or doubled and the token
  // left out. `headers` must be whole lines with their line breaks.
  const auto request = [&](const std::string& method, const std::string& path,
                           const std::string& headers, const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\n" + headers +
           (body.empty() ? "" : "Content-Type: application/x-www-form-urlencoded\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  const std::string big_body = good + "&x=" + std::string(65 * 1024, 'a');
  // Several refused posts aim at fertig on purpose: if one were let through, the page would end,
  // and the later cases and the check at the end would fail too. The accepted posts send the token
  // without any setting, so they change nothing.
  const struct {
    std::string what;
    std::string request;
    int status;
  } cases[] = {
      {"the root", request("GET", "/", host), 404},
      {"another secret", request("GET", "/" + std::string(32, 'a') + "/", host), 404},
      {"the secret without its slash", request("GET", base_.substr(0, base_.size() - 1), host),
       404},
      {"an unknown path under the secret", request("GET", base_ + "x", host), 404},
      {"a path that climbs out", request("GET", base_ + "../", host), 404},
      {"another host name",
       request("GET", base_, "Host: localhost:" + std::to_string(port_) + "\r\n"), 421},
      {"another port", request("GET", base_, "Host: 127.0.0.1:1\r\n"), 421},
      {"no host", request("GET", base_, ""), 421},
      {"two hosts", request("GET", base_, host + host), 421},
      {"a foreign origin", request("GET", base_, host + "Origin: http://example.org\r\n"), 403},
      {"origin null, as a browser posts under no-referrer",
       request("POST", base_ + "einstellungen", host + "Origin: null\r\n", good), 303},
      {"origin null without the token",
       request("POST", base_ + "fertig", host + "Origin: null\r\n", "a=b"), 403},
      {"the own origin",
       request("POST", base_ + "einstellungen", host + "Origin: http://" + authority() + "\r\n",
               good),
       303},
      {"https origin",
       request("POST", base_ + "fertig", host + "Origin: https://" + authority() + "\r\n", good),
       403},
      {"GET on a change", request("GET", base_ + "einstellungen", host), 405},
      {"HEAD on a change", request("HEAD", base_ + "abmelden", host), 405},
      {"GET on the end", request("GET", base_ + "fertig", host), 405},
      {"POST on the page", request("POST", base_, host, good), 405},
      {"PUT on a change", request("PUT", base_ + "einstellungen", host, good), 405},
      {"no token", request("POST", base_ + "fertig", host, "a=b"), 403},
      {"another token", request("POST", base_ + "fertig", host, other_token), 403},
      {"a shorter token", request("POST", base_ + "fertig", host, good.substr(0, good.size() - 1)),
       403},
      {"two tokens", request("POST", base_ + "fertig", host, good + "&" + other_token), 403},
      {"the token in the query only", request("POST", base_ + "abmelden?" + good, host, "a=b"),
       403},
      {"a head over 8 KiB",
       request("GET", base_, host + "X-Fill: " + std::string(8200, 'a') + "\r\n"), 431},
      {"many short header lines",
       [&] {
         // The lines are 47 to 49 bytes long and add up to 9690, over the 8192 allowed, though
         // none is long by itself. This catches a limit that is applied per line instead of to the
         // whole head.
         std::string lines;
         for (int i = 0; i < 200; ++i)
           lines += "X-" + std::to_string(i) + ": " + std::string(40, 'a') + "\r\n";
         return request("GET", base_, host + lines);
       }(),
       431},
      {"a body over 64 KiB", request("POST", base_ + "einstellungen", host, big_body), 413},
      {"a successful POST", request("POST", base_ + "einstellungen", host, good), 303},
      {"the page with its origin",
       request("GET", base_, host + "Origin: http://" + authority() + "\r\n"), 200},
      {"HEAD on the page", request("HEAD", base_, host), 200},
  };
  for (const auto& c : cases) {
    const Answer answer = raw(c.request);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 404) {
      // An empty body gives a wrong path no hint that a right one exists.
      EXPECT_EQ(answer.body, "") << c.what;
    }
    if (c.status == 303) {
      EXPECT_EQ(answer.header("Location"), base_) << c.what;
    }
  }
  // A head of exactly 8 KiB is still read.
  std::string head = "GET " + base_ + " HTTP/1.1\r\n" + host + "Connection: close\r\nX-Fill: ";
  // The 4 bytes taken off are the two line breaks that end the head, so that it comes to 8192 with
  // them.
  head += std::string(8192 - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 8192u);
  EXPECT_EQ(raw(head).status, 200);
  // Without its last line break the head has 8190 bytes; the five added make 8195. The size has to
  // be refused before the extra line, which has no colon, is judged as a header.
  EXPECT_EQ(raw(head.substr(0, head.size() - 2) + "a\r\n\r\n").status, 431);
  EXPECT_EQ(page_->wait(std::chrono::milliseconds(0)), std::nullopt) << "still serving";
}

TEST_F(KontoPage, AFifthConnectionAtOnceIsRefused) {
  // These connections send nothing; holding them open is enough to use up the places.
  std::vector<FileDescriptor> open;
  for (int i = 0; i < 4; ++i) open.push_back(connect_to(port_));
  // The four are taken up once a request of a fifth is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The refusal is an HTTP answer with the usual headers and not a bare close, as get() checks it
  // like any other.
  EXPECT_EQ(get().status, 503);
  // Once one of them closes, a new one is served again (as soon as the
  // page has seen the close).
  open.pop_back();
  // Five seconds is less than the ten after which the page drops idle connections itself, so a
  // success within it comes from the one closed here and not from the other three timing out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while ((status = get().status) == 503 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

TEST_F(KontoPage, ARequestNotCompleteWithinTenSecondsIsClosed) {
  // Taken before either connection is made, so the lower bound below holds for both.
  const auto start = std::chrono::steady_clock::now();
  const FileDescriptor slow = connect_to(port_);
  ASSERT_TRUE(
      write_all(slow.get(), "GET " + base_ + " HTTP/1.1\r\nHost: " + authority() + "\r\n").ok());
  // A body that stops short is closed too.
  const FileDescriptor short_body = connect_to(port_);
  // The body promises 100 bytes and brings 9, so the page is left waiting for the other 91.
  ASSERT_TRUE(write_all(short_body.get(), "POST " + base_ +
                                              "einstellungen HTTP/1.1\r\nHost: " + authority() +
                                              "\r\nContent-Length: 100\r\n\r\nformular=")
                  .ok());
  // Both connections were opened at nearly the same time and their limits run side by side, so the
  // two reads together take about 10 s, not 20.
  EXPECT_EQ(read_answer(slow.get()).status, 0);
  EXPECT_EQ(read_answer(short_body.get()).status, 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  // The upper bound matters for the status too: a read that gave up at its own 20 s limit would
  // also report 0, and this tells it from a close by the page.
  EXPECT_LT(waited, std::chrono::seconds(13));
  EXPECT_EQ(get().status, 200);
}

TEST_F(KontoPage, SettingsChangedRefusedAndChangedMeanwhile) {
  // The page has no field for "zusatz"; it stands for members that others put into the file and
  // that a save has to carry over.
  write_text(account_file_, R"({"instance": "x.example", "catch_up": true, "zusatz": [1]})");
  // The spaces around 300 have to be trimmed, and the values have to be stored as number, boolean
  // and list instead of as the text that was typed.
  EXPECT_EQ(
      save({{"interval", " 300 "}, {"home", "nein"}, {"notification_types", "mention,follow"}})
          .status,
      303);
  EXPECT_EQ(messages(), "interval = 300\nhome = nein\nnotification_types = mention,follow\n");
  EXPECT_EQ(*parse_json(read_text(account_file_)),
            (Json{{"instance", "x.example"},
                  {"catch_up", true},
                  {"zusatz", {1}},
                  {"interval", 300},
                  {"home", false},
                  {"notification_types", {"mention", "follow"}}}));

  // A refused value: the text of setzen, nothing written, not even the
  // other changes of the same form after it.
  const std::string before = read_text(account_file_);
  const struct {
    std::string name;
    std::string value;
    std::string out;
  } refused[] = {
      {"interval", "60", "setzen: interval: ganze Sekunden ab 120\n"},
      {"interval", "10m", "setzen: interval: ganze Sekunden ab 120\n"},
      {"home", "vielleicht", "setzen: home: ja oder nein\n"},
      {"notification_types", "Mention",
       "setzen: notification_types: Typnamen durch Komma getrennt oder -\n"},
  };
  for (const auto& c : refused) {
    // save() loads the page anew for each case, so the refusal comes from the value and not from
    // an outdated form.
    EXPECT_EQ(save({{c.name, c.value}}).status, 303);
    EXPECT_EQ(messages(), c.out);
    EXPECT_EQ(read_text(account_file_), before);
  }

  // Nothing changed in the form: nothing written, even where the file
  // changed meanwhile.
  const auto shown = shown_settings();
  write_text(account_file_, R"({"catch_up": false, "interval": 900})");
  const std::string changed = read_text(account_file_);
  EXPECT_EQ(post("einstellungen", shown).status, 303);
  EXPECT_EQ(messages(), "nichts geaendert\n");
  EXPECT_EQ(read_text(account_file_), changed);

  // A changed field whose member changed meanwhile is refused; the other
  // one is written.
  auto edited = shown;
  for (auto& [name, value] : edited) {
    if (name == "interval") value = "450";  // shown 300, now 900 in the file
    if (name == "mentions") value = "nein";
  }
  EXPECT_EQ(post("einstellungen", edited).status, 303);
  EXPECT_EQ(messages(),
            "setzen: interval: inzwischen geaendert, bitte neu laden\nmentions = nein\n");
  EXPECT_EQ(*parse_json(read_text(account_file_)),
            (Json{{"catch_up", false}, {"interval", 900}, {"mentions", false}}));

  // Polling is one of the settings here.
  EXPECT_EQ(save({{"enabled", "nein"}, {"notification_types", "-"}}).status, 303);
  EXPECT_EQ(messages(), "enabled = nein\n");
  EXPECT_EQ(save({{"enabled", "ja"}}).status, 303);
  EXPECT_EQ(messages(), "enabled = ja\n");
}

TEST_F(KontoPage, AFileThatIsNoObjectShowsTheRefusalAndNoForm) {
  // Valid JSON, but with no members to set. A form here could end in a save that replaces the
  // user's file, so the page must offer none and leave the bytes alone.
  write_text(account_file_, "[1, 2]");
  const std::string html = page();
  EXPECT_EQ(html.find("<form"), std::string::npos);
  EXPECT_NE(html.find(account_file_.string() + " ist kein JSON-Objekt"), std::string::npos) << html;
  EXPECT_EQ(read_text(account_file_), "[1, 2]");
}

TEST_F(KontoPage, LogInWithTheCodeAndLogOut) {
  // The instance is typed as a browser shows it, with scheme and closing slash; the link and the
  // stored account must hold the bare name.
  EXPECT_EQ(post("anmelden", {{"instanz", "https://" + server_.instance() + "/"}}).status, 303);
  const std::string html = page();
  // Written as it stands in the attribute: the ampersands between the parameters are HTML-escaped,
  // and the colons of the redirect address are percent-encoded.
  const std::string link =
      "https://" + server_.instance() +
      "/oauth/authorize?client_id=beispiel-client-id&amp;scope=read"
      "&amp;redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&amp;response_type=code";
  EXPECT_NE(html.find("<a rel=\"noreferrer\" target=\"_blank\" href=\"" + link + "\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<img class=\"q\" id=\"qr\" alt=\"QR-Code des Links\" "
                      "src=\"data:image/png;base64,iVBORw0KGgo"),
            std::string::npos);
  EXPECT_NE(
      html.find("name=\"code\" id=\"code\" value=\"\" autocapitalize=\"off\" autocorrect=\"off\""),
      std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(account_file_)) << "nothing stored before the code";

  const struct {
    std::string code;
    std::string out;
  } refused[] = {
      {" \r\n ", "anmelden: kein Code eingegeben\n"},
      {std::string(513, 'c'), "anmelden: Code zu lang\n"},
      {"falscher-code", "anmelden: 400: invalid_grant\n"},
  };
  // None of these refusals ends the login that was begun: the right code is accepted afterwards
  // without another "anmelden".
  for (const auto& c : refused) {
    EXPECT_EQ(post("code", {{"code", c.code}}).status, 303);
    EXPECT_EQ(messages(), c.out);
  }
  // Spaces and line breaks of a copied code are dropped.
  EXPECT_EQ(post("code", {{"code", " beispiel-\r\ncode \n"}}).status, 303);
  EXPECT_EQ(messages(), "angemeldet als @anna auf " + server_.instance() + "\n");
  const Json account = *parse_json(read_text(account_file_));
  EXPECT_EQ(account["token"], kToken);
  EXPECT_EQ(account["instance"], server_.instance());
  EXPECT_NE(page().find("angemeldet auf " + server_.instance() + " als @anna"), std::string::npos);

  EXPECT_EQ(post("abmelden", {}).status, 303);
  EXPECT_EQ(messages(), "abgemeldet, Zugang widerrufen\n");
  // Logging out takes the token out of the file; the file itself stays.
  EXPECT_FALSE(parse_json(read_text(account_file_))->contains("token"));
  // The token is gone from the file, not from the page's memory: a line
  // of the log that holds it, in any spelling, still shows none of it.
  std::string spelled = kToken;
  std::transform(spelled.begin(), spelled.end(), spelled.begin(), ::toupper);
  write_text(home_.config() / "vandrelld.log", "12:00:00 alt " + spelled + "\n");
  EXPECT_EQ(first_match(page(), "<div class=\"l\" id=\"log\">([^<]*)</div>"),
            "12:00:00 alt [geheim]\n");
  // The list is compared as a whole, so the token must have been revoked once and nothing else
  // with it.
  EXPECT_EQ(ask("/_/oauth")["revoked"], Json::array({kToken}));
  EXPECT_NE(page().find(">nicht angemeldet<"), std::string::npos);
  EXPECT_EQ(page().find("value=\"Abmelden\""), std::string::npos);
  // The login begun above was used up by the successful code, so even a right code needs a new
  // "anmelden" first.
  EXPECT_EQ(post("code", {{"code", kCode}}).status, 303);
  EXPECT_EQ(messages(), "anmelden: keine Anmeldung begonnen\n");
}

// The page's login by code stores the same way as the terminal's: a lock
// held past the wait at the store revokes the new token, the login waits
// for another code, and the token a login replaces is revoked.
TEST_F(KontoPage, ALoginByCodeLeavesNoTokenBehind) {
  const Json registration = {{"client_id", "beispiel-client-id"},
                             {"client_secret", kSecret},
                             {"instance", server_.instance()}};
  write_text(
      account_file_,
      Json{{"instance", server_.instance()}, {"token", "alter-zugangstoken"}, {"app", registration}}
          .dump());
  EXPECT_EQ(post("anmelden", {{"instanz", server_.instance()}}).status, 303);
  {
    // The test process takes the lock itself and holds it to the end of this block. It is free
    // again before the second attempt below, which could not store anything otherwise.
    Result<std::optional<AccountLock>> held = try_lock_account();
    ASSERT_TRUE(held.ok() && held->has_value());
    // This post takes the page's full 5 s wait for the lock, still well within the 20 s the client
    // waits for an answer.
    EXPECT_EQ(post("code", {{"code", kCode}}).status, 303);
  }
  EXPECT_EQ(messages(), "anmelden: Kontodatei gesperrt (5 s gewartet) (neuer Zugang widerrufen)\n");
  // The failed store must leave the earlier login usable, so the old token may be revoked only
  // after the new one is stored.
  EXPECT_EQ((*parse_json(read_text(account_file_)))["token"], "alter-zugangstoken");

  // No new "anmelden" comes before this: the login from above is still waiting for a code.
  EXPECT_EQ(post("code", {{"code", kCode}}).status, 303);
  EXPECT_EQ(messages(),
            "angemeldet als @anna auf " + server_.instance() + "\nalte Anmeldung widerrufen\n");
  EXPECT_EQ((*parse_json(read_text(account_file_)))["token"], kToken);
  const Json by_us = {{"client_id", "beispiel-client-id"}};
  Json revocations = Json::array();
  // In the order the instance must have seen them: kToken when the store failed, and the old token
  // after the second attempt had stored its own. The comparison covers order and number, so a
  // revocation too many fails as well.
  for (const char* token : {"beispiel-app-token", kToken, "alter-zugangstoken"}) {
    Json revocation = by_us;
    revocation["token"] = token;
    revocations.push_back(revocation);
  }
  EXPECT_EQ(ask("/_/oauth")["revocations"], revocations);
}

TEST_F(KontoPage, ALoginThatFailsSaysWhy) {
  EXPECT_EQ(post("anmelden", {{"instanz", "a/b"}}).status, 303);
  EXPECT_EQ(messages(), "anmelden: keine gueltige Instanz: a/b\n");
  // Without a valid instance no login has begun, so the page must not ask for a code.
  EXPECT_EQ(page().find("id=\"code\""), std::string::npos);
}

TEST_F(KontoPage, FertigEndsThePageWithZero) {
  // A browser keeps spare connections open without a request: they do not
  // hold up the end.
  const FileDescriptor spare = connect_to(port_);
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = post("fertig", {});
  // Other posts answer with a redirect to the page; this one has to bring its text along, because
  // the page is about to stop serving.
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Fertig. Diese Seite kann geschlossen werden."), std::string::npos);
  // Held up by the spare one, it would end only at its 10 s; a loaded
  // machine may take a few seconds anyway.
  EXPECT_EQ(page_->wait(std::chrono::seconds(9)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(read_text(page_->output()), address_) << "one line, the address";
}

TEST_F(KontoPage, SigtermEndsThePageWithZero) {
  ASSERT_EQ(::kill(page_->pid(), SIGTERM), 0);
  // Status 0 means that the page caught the signal and ended in its own way; a process killed by
  // it would have no such exit status.
  EXPECT_EQ(page_->wait(std::chrono::seconds(5)), 0);
}

TEST_F(KontoPage, ASecondPageShowsTheFirstOneAndAStaleAddressIsReplaced) {
  const testing::ProcessResult second =
      testing::run_process({konto_path(), "seite", "--kein-browser"});
  EXPECT_EQ(second.out, address_);
  EXPECT_EQ(second.status, 0);
  // The second process must leave the first one running.
  EXPECT_EQ(page_->wait(std::chrono::milliseconds(0)), std::nullopt);

  page_->stop();
  const std::string stale = address_;
  // Puts an address in the file while no page runs, as after a page that ended without tidying up.
  // The text alone must not count as a running page; the lock decides.
  write_text(home_.config() / "seite.lock", stale);
  start();
  EXPECT_NE(address_, stale);
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(read_text(home_.config() / "seite.lock"), address_);
}

TEST_F(KontoPage, TheBrowserGetsTheAddressAsOneArgument) {
  // The page from SetUp would otherwise hold the lock, and the new one would not be the page whose
  // address is opened.
  page_->stop();
  const std::filesystem::path bin = home_.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened = home_.path() / "geoeffnet";
  write_text(bin / "xdg-open",
             "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + opened.string() + "\nexit 0\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The directory comes first so that this xdg-open is found before an installed one; the rest of
  // the path stays for whatever else the processes need.
  const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
  const ChildProcess page =
      ChildProcess::spawn({konto_path(), "seite"}, home_.path() / "mit-browser.out",
                          {path, "DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(page.wait_for_output("/\n"));
  const std::string address = read_text(page.output());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The printed line ends with a line break, which is not part of the address the browser gets.
  EXPECT_EQ(read_text(opened), "1|" + address.substr(0, address.size() - 1) + "|");
}

TEST_F(KontoPage, TheStateShowsTheServiceTheAccountAndTheLogWithoutSecrets) {
  EXPECT_NE(page().find("<p id=\"dienst\">Dienstzustand unbekannt (kein Sitzungsbus)</p>"),
            std::string::npos);
  // The bus address comes from the environment, which is fixed when the process starts, so the
  // page has to be started again to see a bus.
  page_->stop();

  testing::PrivateBus bus;
  write_text(account_file_,
             Json{{"instance", server_.instance()},
                  {"token", kToken},
                  {"app", {{"client_id", "i"}, {"client_secret", kSecret}, {"instance", "x"}}}}
                 .dump());
  std::string log;
  for (int i = 1; i <= 12; ++i)
    log += "12:00:0" + std::to_string(i % 10) + " Zeile " + std::to_string(i) + "\n";
  // The log holds markup and an entity that is already escaped; "&amp;" has to come out as
  // "&amp;amp;" so that a reader sees the line as it was written.
  log += "12:01:00 Antwort <b>&amp; mit " + std::string{kToken} + " und " + kSecret + "\n";
  // The spellings a server's echo may have: a letter percent-encoded,
  // another letter case.
  std::string loud = kSecret;
  std::transform(loud.begin(), loud.end(), loud.begin(), ::toupper);
  // substr(1) drops the token's first letter, and "%62" takes its place. A search for the plain
  // token would miss it.
  log += "12:01:01 {\"t\":\"%62" + std::string{kToken}.substr(1) + "\",\"s\":\"" + loud + "\"}\n";
  write_text(home_.config() / "vandrelld.log", log);
  start({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  std::string html = page();
  // The bus can be reached now but nobody owns the daemon's name, which must read differently from
  // having no bus at all.
  EXPECT_NE(html.find("<p id=\"dienst\">Dienst laeuft nicht</p>"), std::string::npos);
  EXPECT_NE(html.find("<p id=\"konto\">angemeldet auf " + server_.instance() + " als @anna</p>"),
            std::string::npos)
      << html;
  // The pattern allows no "<" before the closing tag, so a log line put in unescaped would give an
  // empty result.
  const std::string shown_log = first_match(html, "<div class=\"l\" id=\"log\">([^<]*)</div>");
  EXPECT_EQ(shown_log,
            "12:00:05 Zeile 5\n12:00:06 Zeile 6\n12:00:07 Zeile 7\n"
            "12:00:08 Zeile 8\n12:00:09 Zeile 9\n12:00:00 Zeile 10\n12:00:01 Zeile 11\n"
            "12:00:02 Zeile 12\n"
            "12:01:00 Antwort &lt;b&gt;&amp;amp; mit [geheim] und [geheim]\n"
            "12:01:01 {&quot;t&quot;:&quot;[geheim]&quot;,&quot;s&quot;:&quot;[geheim]&quot;}\n");

  // A daemon on the bus.
  asio::io_context loop;
  // Lives outside the block below because the name belongs to its connection: it has to stay open
  // until the page has been asked. It is declared after the loop, so it is destroyed before it.
  std::optional<BusConnection> daemon;
  {
    Result<BusConnection> connected =
        testing::run_until_done(loop, connect_bus(loop, bus.address()));
    ASSERT_TRUE(connected.ok());
    daemon = *connected;
    const Result<std::uint32_t> claimed = testing::run_until_done(loop, claim_bus_name(*daemon));
    ASSERT_TRUE(claimed.ok());
    ASSERT_EQ(*claimed, kNameClaimed);
  }
  // The same page process reported the service as stopped a moment ago, so the state must be
  // looked up anew for a page and not kept from the start.
  EXPECT_NE(page().find("<p id=\"dienst\">Dienst laeuft</p>"), std::string::npos);

  // The account was asked once, not per page.
  const std::vector<std::string> asked = requested();
  // Two pages were loaded since the account was written, so a count of 2 would mean that the name
  // is fetched for each of them.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/api/v1/accounts/verify_credentials"), 1)
      << Json(asked).dump();
}

}  // namespace
}  // namespace vandrell
