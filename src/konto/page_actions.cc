/*
 * Builds the settings page and carries out its forms. Work that needs the loop is written as
 * coroutines over LoopSide, and the member functions start them with wait_for_loop and block until
 * they finish. A post records its result in messages_, login_ and known_; the next page() copies
 * these into a PageView, which render_page turns into HTML. A login in progress is held twice:
 * LoopSide::login has the full state that finish needs, login_ just the link, instance and QR
 * picture to display, so both have to be set and dropped together.
 */
#include "konto/page_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/account.h"
#include "base/bounded_text.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/secrets.h"
#include "base/utf8.h"
#include "konto/qr.h"
#include "mastodon/https_client.h"
#include "mastodon/oauth.h"

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the memory and time a page load spends on the log, however large the file has grown.
constexpr std::size_t kLogTail = 16384;
constexpr std::size_t kLogLines = 10;
constexpr std::chrono::seconds kVerifyWait{5};
constexpr BusLimits kPageBusLimits{std::chrono::milliseconds{2000}, std::chrono::milliseconds{2000},
                                   std::chrono::milliseconds{2000},
                                   std::chrono::milliseconds{2000}};

// --- on the loop -------------------------------------------------------------

asio::awaitable<std::string> service_state(LoopSide& side) {
  // The connection is kept in LoopSide between page loads. A lost one is dropped here so that the
  // branch below connects again instead of asking a dead bus.
  if (side.bus && bus_lost(*side.bus)) side.bus.reset();
  if (!side.bus) {
    std::filesystem::path address_file{kSessionBusAddressFile};
    Result<BusConnection> bus =
        co_await connect_session_bus(side.owner.loop, address_file, kPageBusLimits);
    // A failure becomes a line of text rather than an error, so the rest of the page still
    // renders. side.bus stays empty, and the next page load tries to connect again.
    if (!bus) co_return "Dienstzustand unbekannt (kein Sitzungsbus)";
    side.bus = std::move(*bus);
  }
  const Result<bool> running = co_await daemon_on_bus(*side.bus);
  if (!running) co_return "Dienstzustand unbekannt (kein Sitzungsbus)";
  co_return *running ? "Dienst laeuft" : "Dienst laeuft nicht";
}

// The link of a login begun at `given`.
asio::awaitable<Result<PendingLoginView>> start_login(LoopSide& side, std::string given) {
  // An earlier login is dropped before the first suspension, so a failed start leaves no old login
  // that a code could still be matched against.
  side.login.reset();
  Result<LoginStart> start = co_await begin_login(side.owner, std::move(given));
  if (!start) co_return start.error();
  PendingLoginView view{start->app.instance, authorize_url(start->app), {}};
  // The picture is optional: if encoding fails, qr_data_url stays empty and the page shows the
  // link alone.
  if (const Result<std::string> qr = qr_data_url(view.link)) view.qr_data_url = *qr;
  // Moved last, because the view above is still built from start->app.
  side.login = std::move(*start);
  co_return view;
}

// The finished login; a failed code leaves the login waiting for another.
asio::awaitable<Result<LoginDone>> finish(LoopSide& side, std::string code) {
  if (!side.login) co_return Error{"keine Anmeldung begonnen"};
  // finish_login is given a copy to consume. side.login keeps the original, so after a mistyped
  // code the user can enter another without opening a new link.
  LoginStart start = *side.login;
  Result<LoginDone> done = co_await finish_login(side.owner, std::move(start), std::move(code));
  if (done) side.login.reset();
  co_return done;
}

asio::awaitable<Result<LogoutOutcome>> log_out_here(LoopSide& side) {
  co_return co_await log_out_account(side.owner);
}

// --- on the server's threads -------------------------------------------------

std::string field(const FormFields& fields, const std::string& name) {
  // A missing field and an empty one look the same to the caller; both give an empty string.
  const auto found = fields.find(name);
  return found == fields.end() ? std::string{} : found->second;
}

}  // namespace

// A missing login, a client that could not be made and an unanswered question all run on to the
// set() at the end with an empty value. That ends the wait in login_line early, where skipping
// set() would hold the page until the deadline.
asio::awaitable<void> verify_once(Instance& owner, std::shared_ptr<VerifiedAccount> out) {
  const AccountFile account = load_account();
  remember_account_secrets(account);
  std::optional<KnownAccount> known;
  if (account.configured()) {
    const Result<HttpsClient> client = make_client(owner.curl, owner.loop);
    if (client) {
      std::string instance = account.instance();
      std::string token = account.token();
      const Result<std::string> acct = co_await verify_credentials(*client, instance, token);
      // The instance is stored beside the name so that login_line can tell whether the answer
      // still fits the account file.
      if (acct) known = KnownAccount{account.instance(), *acct};
    }
  }
  out->set(known);
}

// The deadline is fixed once here, not per page. A page requested 3 s after construction waits at
// most 2 s more, and one requested after 5 s does not wait for the answer.
PageActions::PageActions(LoopSide& side, std::string base, std::string form_token,
                         std::shared_ptr<VerifiedAccount> verified)
    : side_(side),
      base_(std::move(base)),
      form_token_(std::move(form_token)),
      verified_(std::move(verified)),
      verify_deadline_(Clock::now() + kVerifyWait) {}

// The account is read anew for each page, so changes made elsewhere show up. Its secrets are
// remembered before the log lines and messages are gathered, because hide_known_secrets can only
// hide what it has been told about. If the file is refused, view.account stays empty and
// render_page shows the refusal instead of the forms.
std::string PageActions::page() {
  PageView view;
  view.base = base_;
  view.form_token = form_token_;
  Result<Json> account = load_account_for_change();
  if (account) {
    remember_account_secrets(AccountFile{*account});
    view.login_line = login_line(*account);
    // login_line has to read the account before it is moved into the view.
    view.account = std::move(*account);
  } else {
    view.refusal = error_chain(hide_known_secrets(account.error()));
  }
  view.service = wait_for_loop(side_.owner.loop, service_state(side_));
  view.log_lines = log_lines();
  // The messages are copied, not taken: reloading the page shows them again until the next post
  // clears them.
  for (const std::string& line : messages_) view.messages.push_back(hide_known_secrets(line));
  view.login = login_;
  return render_page(view);
}

// Old messages go first, so the next page speaks of this action alone; save_settings also relies
// on the empty list. An unknown action changes nothing else. Only the last action answers with a
// page of its own, the others return an empty PostAnswer.
PostAnswer PageActions::post(std::string_view action, const FormFields& fields) {
  messages_.clear();
  if (action == kSettingsAction) {
    save_settings(fields);
  } else if (action == kLoginAction) {
    begin(field(fields, "instanz"));
  } else if (action == kCodeAction) {
    enter_code(field(fields, "code"));
  } else if (action == kLogoutAction) {
    log_out();
  } else if (action == kDoneAction) {
    done_ = true;
    return PostAnswer{render_done_page()};
  }
  return {};
}

std::string PageActions::login_line(const Json& account) {
  const std::string instance = string_member(account, "instance");
  // Without a login the line is known at once, so the page does not wait for verify_once.
  if (instance.empty() || string_member(account, "token").empty()) return "nicht angemeldet";
  if (!known_checked_) {
    // An empty result means that no answer has come yet. An answer that itself holds no account
    // still counts as checked, and the line then simply lacks the name.
    if (auto verified = verified_->wait_until(verify_deadline_)) {
      known_ = std::move(*verified);
      known_checked_ = true;
    } else if (Clock::now() >= verify_deadline_) {
      known_checked_ = true;  // too late: asked once, not again
    }
  }
  std::string line = "angemeldet auf " + escaped_text(instance);
  // The file may have been changed to another instance since the check; the name is then left out
  // rather than shown for the wrong login.
  if (known_ && known_->instance == instance) line += " als @" + escaped_text(known_->acct);
  return line;
}

std::vector<std::string> PageActions::log_lines() const {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer; the S_ISREG
  // test below then turns it away.
  const FileDescriptor fd{::open(log_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd.valid()) return {};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  // A log of 20000 bytes is read from offset 3616, one of 500 bytes from 0.
  const off_t start = status.st_size > static_cast<off_t>(kLogTail)
                          ? status.st_size - static_cast<off_t>(kLogTail)
                          : 0;
  std::string tail(kLogTail, '\0');
  const ssize_t n = ::pread(fd.get(), tail.data(), tail.size(), start);
  if (n <= 0) return {};
  // A short log fills only part of the buffer; the zero bytes behind it are cut off here.
  tail.resize(static_cast<std::size_t>(n));
  // Only a read from offset 0 is sure to begin with a whole line, which is what the second
  // argument tells last_lines.
  std::vector<std::string> lines = last_lines(tail, start == 0, kLogLines);
  for (std::string& line : lines) line = hide_known_secrets(line);
  return lines;
}

// Each row arrives as two fields, the value now in the form and a hidden copy of the value the
// page was rendered with. A row lacking either is skipped, and rows are stored one by one, so a
// refused value does not stop those after it.
void PageActions::save_settings(const FormFields& fields) {
  for (const SettingRow& row : kSettings) {
    const std::string name{row.name};
    const auto submitted = fields.find(name);
    const auto shown = fields.find(std::string{kShownPrefix} + name);
    if (submitted == fields.end() || shown == fields.end()) continue;
    const std::string value =
        row.kind == SettingKind::kSwitch ? submitted->second : trim_white_space(submitted->second);
    // Compares with what the user saw, not with the file. If the page showed 5 and 5 comes back,
    // the row is left alone even if the file has since been set to 7.
    if (value == shown->second) continue;
    const Result<std::string> stored = change_setting_from(name, shown->second, value);
    messages_.push_back(stored ? *stored : "setzen: " + error_chain(stored.error()));
  }
  if (messages_.empty()) messages_.push_back("nichts geaendert");
}

void PageActions::begin(std::string given) {
  login_.reset();
  const Result<PendingLoginView> started =
      wait_for_loop(side_.owner.loop, start_login(side_, std::move(given)));
  if (!started) {
    messages_.push_back("anmelden: " + error_chain(hide_known_secrets(started.error())));
    return;
  }
  login_ = *started;
  messages_.push_back("Im Browser oeffnen, anmelden und den angezeigten Code hier eingeben.");
}

// Every failure returns before login_ is reset, so the next page offers the code field again, in
// step with finish, which keeps side.login.
void PageActions::enter_code(const std::string& entered) {
  const Result<std::string> code = code_from_form(entered);
  if (!code) {
    messages_.push_back("anmelden: " + code.error().message());
    return;
  }
  const Result<LoginDone> done = wait_for_loop(side_.owner.loop, finish(side_, *code));
  if (!done) {
    messages_.push_back("anmelden: " + error_chain(hide_known_secrets(done.error())));
    return;
  }
  // Read before login_ is reset below, since the last message still names the instance.
  const std::string instance = login_ ? login_->instance : std::string{};
  known_ = KnownAccount{instance, done->acct};
  // The finished login already told us the name. Marking it checked keeps a late answer from
  // verify_once, which was asked about the earlier token, from replacing it.
  known_checked_ = true;
  login_.reset();
  messages_.push_back("angemeldet als @" + escaped_text(done->acct) + " auf " + instance);
  if (std::optional<std::string> line = replaced_login_line(*done)) {
    messages_.push_back(std::move(*line));
  }
}

void PageActions::log_out() {
  login_.reset();
  const Result<LogoutOutcome> outcome = wait_for_loop(side_.owner.loop, log_out_here(side_));
  if (!outcome) {
    messages_.push_back("abmelden: " + error_chain(hide_known_secrets(outcome.error())));
  } else if (!outcome->was_logged_in) {
    messages_.push_back("nicht angemeldet");
  } else if (!outcome->revoked) {
    // The local login is gone although the instance did not confirm the revocation, so the user is
    // told both.
    messages_.push_back("abgemeldet, Widerruf fehlgeschlagen: " +
                        error_chain(hide_known_secrets(outcome->revoked.error())));
  } else {
    messages_.push_back("abgemeldet, Zugang widerrufen");
  }
  known_.reset();
}

}  // namespace vandrell
