// anmelden: check that the file can be written and that its lock can be
// had, check the stored registration (or make one), show the link, read
// the code the user copies from the browser, exchange it for a token, ask
// whose token it is, and only then store it: the lock is held around that
// one read, change and write, never across the wait for the code (up to 15
// minutes, in which the daemon goes on saving its markers). Every failure
// before the store changes nothing, no request is made before the checks,
// and a token that no file holds in the end is revoked at once: the token
// of a failed store, and the one the new login replaced, with the
// registration it was issued to.
// abmelden: remove the token from the file, then revoke it with the stored
// registration: a token that stayed in the file after its revocation would
// be one the daemon keeps using in vain, one revoked after a failed removal
// one the user believes gone.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "account/account.h"
#include "account/account_lock.h"
#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "base/runtime.h"
#include "base/secrets.h"
#include "base/utf8.h"
#include "konto/commands.h"
#include "mastodon/oauth.h"

namespace vandrell {
namespace {

constexpr std::size_t kCodeLimit = 4096;
// Mastodon refuses a code older than ten minutes: waiting much longer for
// one has no use.
constexpr std::chrono::minutes kCodeWait{15};

bool is_host_character(char32_t c) {
  return c > 0x20 && c != 0x7f && !(c >= 0x80 && c <= 0x9f) && c != '/' && c != '@' && c != '?' &&
         c != '#' && !is_white_space(c);
}

bool valid_host(std::string_view host) {
  if (host.empty() || to_valid_utf8(host) != host) return false;
  for (std::size_t pos = 0; pos < host.size();) {
    if (!is_host_character(next_scalar(host, pos))) return false;
  }
  return true;
}

// The stored registration when it belongs to `instance`.
std::optional<AppRegistration> stored_app(const Json& account, const std::string& instance) {
  const Json* app = find_member(account, "app");
  if (app == nullptr) return {};
  std::optional<AppRegistration> stored = registration_from_json(*app);
  if (!stored || stored->instance != instance) return {};
  return stored;
}

// The stored registration while the instance still knows it, else a new
// one; the new one is stored only with the login it serves.
asio::awaitable<Result<AppRegistration>> registration_for(HttpsClient client, const Json& account,
                                                          std::string instance) {
  if (std::optional<AppRegistration> stored = stored_app(account, instance)) {
    remember_secret(stored->client_secret);
    const RegistrationCheck check = co_await check_registration(client, *stored);
    if (check == RegistrationCheck::kKept) co_return *stored;
  }
  co_return co_await register_app(std::move(client), std::move(instance));
}

// Takes the account lock and lets it go: a lock that cannot be had (held
// past the wait, or something else at its name) is found before the
// instance is asked for anything.
Status prove_lock() {
  const Result<AccountLock> lock = lock_account();
  if (!lock) return lock.error();
  return Ok{};
}

// The login that a store replaced, as the file held it.
struct ReplacedLogin {
  std::string instance;
  std::string token;
  std::optional<AppRegistration> app;
};

// Instance, token and registration into the file, in one read, change and
// write under the lock, which also yields the login they replace; the
// markers go when the instance changes, since ids of another instance
// mean nothing.
Result<ReplacedLogin> store_login(const AppRegistration& app, const std::string& token) {
  ReplacedLogin replaced;
  const Status saved = change_account(kKontoTemporary, [&](Json& object) {
    replaced.instance = string_member(object, "instance");
    replaced.token = string_member(object, "token");
    replaced.app = stored_app(object, replaced.instance);
    if (replaced.instance != app.instance) {
      object.erase("last_home");
      object.erase("last_notification");
    }
    object["instance"] = app.instance;
    object["token"] = token;
    object["app"] = registration_json(app);
  });
  if (!saved) return saved.error();
  return replaced;
}

// `why` the login failed after the instance issued `token`, which no file
// holds: the token is revoked at once, and the error says whether it is.
asio::awaitable<Error> withdraw_new_token(HttpsClient client, AppRegistration app,
                                          std::string token, Error why) {
  const Status revoked = co_await revoke_token(std::move(client), std::move(app), std::move(token));
  std::string text = error_chain(why);
  if (revoked) {
    text += " (neuer Zugang widerrufen)";
  } else {
    text += " (neuer Zugang nicht widerrufen: " + error_chain(revoked.error()) + ")";
  }
  co_return Error{std::move(text)};
}

// Revokes the token a store replaced with the registration it was issued
// to; nothing when there was none, or when the instance gave the same
// token again.
asio::awaitable<std::optional<Status>> revoke_replaced(HttpsClient client, ReplacedLogin old,
                                                       std::string new_token) {
  if (old.token.empty() || old.token == new_token) co_return std::nullopt;
  remember_secret(old.token);
  if (!old.app) {
    Status missing = Error{"keine Registrierung fuer " + old.instance + " gespeichert"};
    co_return missing;
  }
  remember_secret(old.app->client_secret);
  Status revoked =
      co_await revoke_token(std::move(client), std::move(*old.app), std::move(old.token));
  co_return revoked;
}

// Waits until `fd` is readable; false after `deadline`.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // read() reports the fault
  }
}

}  // namespace

Result<std::string> instance_from_argument(std::string_view given) {
  std::string_view host = given;
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.ends_with('/')) host.remove_suffix(1);
  if (!valid_host(host)) return Error{"keine gueltige Instanz: " + std::string{given}};
  return std::string{host};
}

Result<std::string> read_code_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    if (!wait_readable(fd, deadline)) return Error{"kein Code eingegeben (Zeit abgelaufen)"};
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"Code nicht lesbar", os_error(errno)};
    if (n == 0 || c == '\n') break;
    if (line.size() >= kCodeLimit) return Error{"Code zu lang"};
    line += c;
  }
  std::string code = trim_white_space(to_valid_utf8(line));
  if (code.empty()) return Error{"kein Code eingegeben"};
  return code;
}

asio::awaitable<Result<LoginStart>> begin_login(Instance& owner, std::string given) {
  const Result<std::string> instance = instance_from_argument(given);
  if (!instance) co_return instance.error();
  // A file that could not be written later is refused before anything is
  // asked of the instance or the user: a token that no file holds would
  // stay valid at the instance.
  const Result<Json> account = load_account_for_change();
  if (!account) co_return account.error();
  if (const Status writable = probe_account_writable(kKontoTemporary); !writable) {
    co_return writable.error();
  }
  // The wait for a held lock blocks: it goes to the pool.
  const std::optional<Status> lockable =
      co_await run_blocking(owner.workers, []() -> std::optional<Status> { return prove_lock(); });
  if (!*lockable) co_return lockable->error();
  const Result<HttpsClient> client = make_client(owner.curl, owner.loop);
  if (!client) co_return Error{"kein Klient", client.error()};
  Result<AppRegistration> app = co_await registration_for(*client, *account, *instance);
  if (!app) co_return app.error();
  remember_secret(app->client_secret);
  co_return LoginStart{*client, std::move(*app)};
}

asio::awaitable<Result<LoginDone>> finish_login(Instance& owner, LoginStart start,
                                                std::string code) {
  remember_secret(code);
  Result<std::string> token = co_await request_token(start.client, start.app, std::move(code));
  if (!token) co_return token.error();
  remember_secret(*token);
  const Result<std::string> acct =
      co_await verify_credentials(start.client, start.app.instance, *token);
  if (!acct) {
    Error withdrawn =
        co_await withdraw_new_token(start.client, start.app, std::move(*token), acct.error());
    co_return withdrawn;
  }
  // The work captures by reference, into this frame, which outlives it: a
  // lambda that owned copies would be destroyed twice (the g++ 12
  // coroutine rule in base/runtime.h). The store may wait for the lock: it
  // goes to the pool.
  const AppRegistration& app = start.app;
  const std::string& issued = *token;
  std::optional<Result<ReplacedLogin>> stored = co_await run_blocking(
      owner.workers, [&app, &issued]() -> std::optional<Result<ReplacedLogin>> {
        return store_login(app, issued);
      });
  if (!*stored) {
    Error withdrawn =
        co_await withdraw_new_token(start.client, start.app, std::move(*token), stored->error());
    co_return withdrawn;
  }
  std::optional<Status> replaced =
      co_await revoke_replaced(start.client, std::move(**stored), std::move(*token));
  co_return LoginDone{*acct, std::move(replaced)};
}

std::optional<std::string> replaced_login_line(const LoginDone& done) {
  if (!done.replaced) return {};
  if (*done.replaced) return "alte Anmeldung widerrufen";
  return "alte Anmeldung nicht widerrufen: " +
         error_chain(hide_known_secrets(done.replaced->error()));
}

asio::awaitable<int> log_in(Instance& owner, std::string given) {
  constexpr std::string_view kCommand = "anmelden";
  Result<LoginStart> start = co_await begin_login(owner, std::move(given));
  if (!start) co_return report_command_failure(kCommand, start.error());
  report_line("Im Browser oeffnen, anmelden und den angezeigten Code hier eingeben:");
  report_line(authorize_url(start->app));
  std::fflush(stdout);
  // The worker's result travels in an optional: co_spawn wants a value
  // it can default-construct.
  std::optional<Result<std::string>> code =
      co_await run_blocking(owner.workers, []() -> std::optional<Result<std::string>> {
        return read_code_line(STDIN_FILENO, kCodeWait);
      });
  if (!*code) co_return report_command_failure(kCommand, code->error());
  const std::string instance = start->app.instance;
  const Result<LoginDone> done = co_await finish_login(owner, std::move(*start), std::move(**code));
  if (!done) co_return report_command_failure(kCommand, done.error());
  report_line("angemeldet als @" + escaped_text(done->acct) + " auf " + instance);
  if (const std::optional<std::string> line = replaced_login_line(*done)) {
    report_line(escaped_text(*line));
  }
  co_return kExitSuccess;
}

asio::awaitable<Result<LogoutOutcome>> log_out_account(Instance& owner) {
  // The token goes first, under the lock; what the removal took out is
  // what is revoked afterwards.
  std::string token;
  std::optional<AppRegistration> app;
  std::string instance;
  const Status removed = change_account_if(kKontoTemporary, [&](Json& object) {
    token = string_member(object, "token");
    if (token.empty()) return false;
    instance = string_member(object, "instance");
    app = stored_app(object, instance);
    object.erase("token");
    return true;
  });
  if (!removed) co_return removed.error();
  if (token.empty()) co_return LogoutOutcome{false, Ok{}};
  remember_secret(token);
  if (app) remember_secret(app->client_secret);
  if (!app) {
    co_return LogoutOutcome{true, Error{"keine Registrierung fuer " + instance + " gespeichert"}};
  }
  const Result<HttpsClient> client = make_client(owner.curl, owner.loop);
  if (!client) co_return LogoutOutcome{true, Error{"kein Klient", client.error()}};
  Status revoked = co_await revoke_token(*client, *app, token);
  co_return LogoutOutcome{true, std::move(revoked)};
}

asio::awaitable<int> log_out(Instance& owner) {
  const Result<LogoutOutcome> outcome = co_await log_out_account(owner);
  if (!outcome) co_return report_command_failure("abmelden", outcome.error());
  if (!outcome->was_logged_in) {
    report_line("nicht angemeldet");
  } else if (!outcome->revoked) {
    report_line("abgemeldet, Widerruf fehlgeschlagen: " +
                escaped_text(error_chain(hide_known_secrets(outcome->revoked.error()))));
  } else {
    report_line("abgemeldet, Zugang widerrufen");
  }
  co_return kExitSuccess;
}

}  // namespace vandrell
