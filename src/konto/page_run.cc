// The page's run: the lock that keeps one page per user, the address and
// its secrets, the state the page shows and the actions of its forms, and
// the end. The HTTP server runs on the worker pool and its
// own threads; whatever needs the loop (the instance, the session bus) is
// sent to the loop thread and awaited there, so the login in progress and
// the bus connection are touched by the loop thread only.
#include "konto/page_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "account/account.h"
#include "app/exit_status.h"
#include "app/instance.h"
#include "app/opener.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/runtime.h"
#include "base/secrets.h"
#include "base/utf8.h"
#include "feed/feed.h"
#include "konto/konto.h"
#include "konto/page_html.h"
#include "konto/page_http.h"
#include "konto/qr.h"

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

// One value handed from the loop thread to a page thread. Not std::future:
// armel's libstdc++ lacks the futex waits its headers expect for ARMv7, so
// the static phone build could not link one.
template <class T>
class Handoff {
 public:
  void set(T value) {
    finish([&] { value_ = std::move(value); });
  }
  void fail(std::exception_ptr thrown) {
    finish([&] { thrown_ = std::move(thrown); });
  }
  // The value once it is there, or nothing when `deadline` passes first.
  std::optional<T> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return done_; })) return std::nullopt;
    if (thrown_) std::rethrow_exception(thrown_);
    return value_;
  }
  T wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(*value_);
  }

 private:
  template <class F>
  void finish(F store) {
    {
      const std::lock_guard lock(mutex_);
      store();
      done_ = true;
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr thrown_;
};

constexpr std::size_t kSecretBytes = 16;
constexpr std::size_t kLogTail = 16384;
constexpr std::size_t kLogLines = 10;
constexpr std::chrono::seconds kVerifyWait{5};
constexpr std::chrono::milliseconds kAddressWait{3000};
constexpr BusLimits kPageBusLimits{std::chrono::milliseconds{2000}, std::chrono::milliseconds{2000},
                                   std::chrono::milliseconds{2000},
                                   std::chrono::milliseconds{2000}};

Result<std::string> random_hex(std::size_t bytes) {
  const FileDescriptor fd{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) return os_error("/dev/urandom", errno);
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(fd.get(), raw.data() + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error("/dev/urandom", n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (const char c : raw) {
    hex += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// --- the lock --------------------------------------------------------------

// The page's lock: held for the run, holding the address.
using PageLock = LockFile;

Result<PageLock> take_page_lock() {
  return try_lock_file(config_dir(), "seite.lock");
}

Status store_address(const PageLock& lock, const std::string& address) {
  if (::ftruncate(lock.fd.get(), 0) != 0) return os_error("seite.lock", errno);
  const std::string line = address + "\n";
  if (::pwrite(lock.fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    return os_error("seite.lock", errno);
  }
  return Ok{};
}

// The address the running page stored; it may still be writing it.
Result<std::string> stored_address(const PageLock& lock) {
  const auto deadline = Clock::now() + kAddressWait;
  for (;;) {
    char buffer[128];
    const ssize_t n = ::pread(lock.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno != EINTR) return os_error("seite.lock", errno);
    if (n > 0) {
      const std::string text =
          trim_white_space(std::string_view{buffer, static_cast<std::size_t>(n)});
      if (valid_page_address(text)) return text;
    }
    if (Clock::now() >= deadline) return Error{"die Seite laeuft schon, ihre Adresse fehlt"};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// --- what the page shows and does -----------------------------------------

// What the loop thread alone touches.
struct LoopSide {
  Instance& owner;
  std::optional<LoginStart> login;
  std::optional<BusConnection> bus;
};

asio::awaitable<std::string> service_state(LoopSide& side) {
  if (side.bus && bus_lost(*side.bus)) side.bus.reset();
  if (!side.bus) {
    std::filesystem::path address_file{kSessionBusAddressFile};
    Result<BusConnection> bus =
        co_await connect_session_bus(side.owner.loop, address_file, kPageBusLimits);
    if (!bus) co_return "Dienstzustand unbekannt (kein Sitzungsbus)";
    side.bus = std::move(*bus);
  }
  const Result<bool> running = co_await daemon_on_bus(*side.bus);
  if (!running) co_return "Dienstzustand unbekannt (kein Sitzungsbus)";
  co_return *running ? "Dienst laeuft" : "Dienst laeuft nicht";
}

// The link of a login begun at `given`.
asio::awaitable<Result<PendingLoginView>> start_login(LoopSide& side, std::string given) {
  side.login.reset();
  Result<LoginStart> start = co_await begin_login(side.owner, std::move(given));
  if (!start) co_return start.error();
  PendingLoginView view{start->app.instance, authorize_url(start->app), {}};
  if (const Result<std::string> qr = qr_data_url(view.link)) view.qr_data_url = *qr;
  side.login = std::move(*start);
  co_return view;
}

// The acct of the finished login; a failed code leaves the login waiting
// for another.
asio::awaitable<Result<std::string>> finish(LoopSide& side, std::string code) {
  if (!side.login) co_return Error{"keine Anmeldung begonnen"};
  LoginStart start = *side.login;
  Result<std::string> acct = co_await finish_login(std::move(start), std::move(code));
  if (acct) side.login.reset();
  co_return acct;
}

asio::awaitable<Result<LogoutOutcome>> log_out_here(LoopSide& side) {
  co_return co_await log_out_account(side.owner);
}

// Whose token the file holds, asked once per run: every question wakes
// the phone's radio.
struct KnownAccount {
  std::string instance;
  std::string acct;
};

using VerifiedAccount = Handoff<std::optional<KnownAccount>>;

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
      if (acct) known = KnownAccount{account.instance(), *acct};
    }
  }
  out->set(known);
}

class Page {
 public:
  Page(LoopSide& side, std::string base, std::string form_token,
       std::shared_ptr<VerifiedAccount> verified)
      : side_(side),
        base_(std::move(base)),
        form_token_(std::move(form_token)),
        verified_(std::move(verified)),
        verify_deadline_(Clock::now() + kVerifyWait) {}

  std::string page() {
    PageView view;
    view.base = base_;
    view.form_token = form_token_;
    Result<Json> account = load_account_for_change();
    if (account) {
      remember_account_secrets(AccountFile{*account});
      view.login_line = login_line(*account);
      view.account = std::move(*account);
    } else {
      view.refusal = error_chain(hide_known_secrets(account.error()));
    }
    view.service = on_loop(service_state(side_));
    view.log_lines = log_lines();
    for (const std::string& line : messages_) view.messages.push_back(hide_known_secrets(line));
    view.login = login_;
    return render_page(view);
  }

  PostAnswer post(std::string_view action, const FormFields& fields) {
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

  bool done() const { return done_; }

 private:
  // Runs `work` on the loop thread and waits for it here; what it throws
  // is thrown here.
  template <class T>
  T on_loop(asio::awaitable<T> work) {
    auto handoff = std::make_shared<Handoff<T>>();
    auto wrapped = [w = std::move(work), handoff]() mutable -> asio::awaitable<void> {
      try {
        T value = co_await std::move(w);
        handoff->set(std::move(value));
      } catch (...) {
        handoff->fail(std::current_exception());
      }
    };
    asio::co_spawn(side_.owner.loop, std::move(wrapped), asio::detached);
    return handoff->wait();
  }

  static std::string field(const FormFields& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string{} : found->second;
  }

  std::string login_line(const Json& account) {
    const std::string instance = string_member(account, "instance");
    if (instance.empty() || string_member(account, "token").empty()) return "nicht angemeldet";
    if (!known_checked_) {
      if (auto verified = verified_->wait_until(verify_deadline_)) {
        known_ = std::move(*verified);
        known_checked_ = true;
      } else if (Clock::now() >= verify_deadline_) {
        known_checked_ = true;  // too late: asked once, not again
      }
    }
    std::string line = "angemeldet auf " + escaped_text(instance);
    if (known_ && known_->instance == instance) line += " als @" + escaped_text(known_->acct);
    return line;
  }

  std::vector<std::string> log_lines() const {
    const FileDescriptor fd{::open(log_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd.valid()) return {};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const off_t start = status.st_size > static_cast<off_t>(kLogTail)
                            ? status.st_size - static_cast<off_t>(kLogTail)
                            : 0;
    std::string tail(kLogTail, '\0');
    const ssize_t n = ::pread(fd.get(), tail.data(), tail.size(), start);
    if (n <= 0) return {};
    tail.resize(static_cast<std::size_t>(n));
    std::vector<std::string> lines = last_lines(tail, start == 0, kLogLines);
    for (std::string& line : lines) line = hide_known_secrets(line);
    return lines;
  }

  void save_settings(const FormFields& fields) {
    for (const SettingRow& row : kSettings) {
      const std::string name{row.name};
      const auto submitted = fields.find(name);
      const auto shown = fields.find(std::string{kShownPrefix} + name);
      if (submitted == fields.end() || shown == fields.end()) continue;
      const std::string value = row.kind == SettingKind::kSwitch
                                    ? submitted->second
                                    : trim_white_space(submitted->second);
      if (value == shown->second) continue;
      const Result<std::string> stored = change_setting_from(name, shown->second, value);
      messages_.push_back(stored ? *stored : "setzen: " + error_chain(stored.error()));
    }
    if (messages_.empty()) messages_.push_back("nichts geaendert");
  }

  void begin(std::string given) {
    login_.reset();
    const Result<PendingLoginView> started = on_loop(start_login(side_, std::move(given)));
    if (!started) {
      messages_.push_back("anmelden: " + error_chain(hide_known_secrets(started.error())));
      return;
    }
    login_ = *started;
    messages_.push_back("Im Browser oeffnen, anmelden und den angezeigten Code hier eingeben.");
  }

  void enter_code(const std::string& entered) {
    const Result<std::string> code = code_from_form(entered);
    if (!code) {
      messages_.push_back("anmelden: " + code.error().message());
      return;
    }
    const Result<std::string> acct = on_loop(finish(side_, *code));
    if (!acct) {
      messages_.push_back("anmelden: " + error_chain(hide_known_secrets(acct.error())));
      return;
    }
    const std::string instance = login_ ? login_->instance : std::string{};
    known_ = KnownAccount{instance, *acct};
    known_checked_ = true;
    login_.reset();
    messages_.push_back("angemeldet als @" + escaped_text(*acct) + " auf " + instance);
  }

  void log_out() {
    login_.reset();
    const Result<LogoutOutcome> outcome = on_loop(log_out_here(side_));
    if (!outcome) {
      messages_.push_back("abmelden: " + error_chain(hide_known_secrets(outcome.error())));
    } else if (!outcome->was_logged_in) {
      messages_.push_back("nicht angemeldet");
    } else if (!outcome->revoked) {
      messages_.push_back("abgemeldet, Widerruf fehlgeschlagen: " +
                          error_chain(hide_known_secrets(outcome->revoked.error())));
    } else {
      messages_.push_back("abgemeldet, Zugang widerrufen");
    }
    known_.reset();
  }

  LoopSide& side_;
  std::string base_;
  std::string form_token_;
  std::shared_ptr<VerifiedAccount> verified_;
  Clock::time_point verify_deadline_;
  std::optional<KnownAccount> known_;
  bool known_checked_ = false;
  std::optional<PendingLoginView> login_;
  std::vector<std::string> messages_;
  std::atomic<bool> done_{false};
};

// --- the run -----------------------------------------------------------------

// SIGTERM and SIGINT wait for the watcher; every thread started from now
// on inherits the mask.
sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Opens the browser, then ends the server on "Fertig", a signal or the
// idle time, and returns once the server has ended.
void watch(PageHttp& http, const Page& page, const SeiteOptions& options,
           const std::string& address, const std::atomic<bool>& served) {
  if (options.open_browser) open_in_browser(address);
  const sigset_t signals = end_signals();
  bool ending = false;
  while (!served.load()) {
    const timespec slice{0, 100'000'000};
    const int signal = ::sigtimedwait(&signals, nullptr, &slice);
    if (signal == SIGTERM || signal == SIGINT) ending = true;
    const bool idle = !http.busy() && Clock::now() - http.last_request() > options.idle_end;
    if (ending || idle || page.done()) http.stop();
  }
}

asio::awaitable<int> run_page(Instance& owner, const SeiteOptions& options, const PageLock& lock,
                              std::string secret, std::string form_token) {
  LoopSide side{owner, {}, {}};
  auto verified = std::make_shared<VerifiedAccount>();
  Page page{side, "/" + secret + "/", form_token, verified};
  PageRoutes routes{[&page] { return page.page(); },
                    [&page](std::string_view action, const FormFields& fields) {
                      return page.post(action, fields);
                    }};
  Result<std::unique_ptr<PageHttp>> http = PageHttp::bind(std::move(routes), secret, form_token);
  if (!http) co_return report_command_failure("seite", http.error());
  const std::string address = (*http)->address();
  if (const Status stored = store_address(lock, address); !stored) {
    co_return report_command_failure("seite", stored.error());
  }
  report_line(address);
  std::fflush(stdout);
  asio::co_spawn(owner.loop, verify_once(owner, verified), asio::detached);

  std::atomic<bool> served{false};
  PageHttp& server = **http;
  std::thread watcher{[&] { watch(server, page, options, address, served); }};
  co_await run_blocking(owner.workers, [&server] {
    server.serve();
    return 0;
  });
  served = true;
  watcher.join();
  static_cast<void>(::ftruncate(lock.fd.get(), 0));
  co_return kExitSuccess;
}

int show_running_page(const PageLock& lock, const SeiteOptions& options) {
  const Result<std::string> address = stored_address(lock);
  if (!address) return report_command_failure("seite", address.error());
  report_line(*address);
  std::fflush(stdout);
  if (options.open_browser) open_in_browser(*address);
  return kExitSuccess;
}

}  // namespace

bool valid_page_address(std::string_view address) {
  constexpr std::string_view kStart = "http://127.0.0.1:";
  if (!address.starts_with(kStart)) return false;
  address.remove_prefix(kStart.size());
  const std::size_t slash = address.find('/');
  if (slash == 0 || slash > 5 || slash == std::string_view::npos) return false;
  for (std::size_t i = 0; i < slash; ++i) {
    if (address[i] < '0' || address[i] > '9') return false;
  }
  address.remove_prefix(slash + 1);
  if (address.size() != 2 * kSecretBytes + 1 || !address.ends_with('/')) return false;
  for (std::size_t i = 0; i + 1 < address.size(); ++i) {
    const char c = address[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int serve_settings_page(const SeiteOptions& options) {
  Result<PageLock> lock = take_page_lock();
  if (!lock) return report_command_failure("seite", lock.error());
  if (!lock->held) return show_running_page(*lock, options);
  const Result<std::string> secret = random_hex(kSecretBytes);
  if (!secret) return report_command_failure("seite", secret.error());
  const Result<std::string> form_token = random_hex(kSecretBytes);
  if (!form_token) return report_command_failure("seite", form_token.error());
  // Blocked before any thread starts, so that only the watcher takes them.
  const sigset_t signals = end_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  const int status = run_on_new_instance(
      [&](Instance& owner) { return run_page(owner, options, *lock, *secret, *form_token); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return status;
}

}  // namespace vandrell
