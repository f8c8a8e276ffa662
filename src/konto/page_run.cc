// The page's run: the lock, the server on the worker pool and its own
// threads, the browser, and the end on "Fertig", a signal or the idle
// time. A watcher thread takes the signals and ends the server; the loop
// thread serves what the page's actions send it (konto/page_actions.h).
#include "konto/page_run.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/exit_status.h"
#include "app/instance.h"
#include "app/opener.h"
#include "app/report.h"
#include "base/runtime.h"
#include "konto/commands.h"
#include "konto/page_actions.h"
#include "konto/page_address.h"
#include "konto/page_http.h"

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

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
void watch(PageHttp& http, const PageActions& page, const PageOptions& options,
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

asio::awaitable<int> run_page(Instance& owner, const PageOptions& options, const PageLock& lock,
                              std::string secret, std::string form_token) {
  LoopSide side{owner, {}, {}};
  auto verified = std::make_shared<VerifiedAccount>();
  PageActions page{side, "/" + secret + "/", form_token, verified};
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
  clear_address(lock);
  co_return kExitSuccess;
}

int show_running_page(const PageLock& lock, const PageOptions& options) {
  const Result<std::string> address = stored_address(lock);
  if (!address) return report_command_failure("seite", address.error());
  report_line(*address);
  std::fflush(stdout);
  if (options.open_browser) open_in_browser(*address);
  return kExitSuccess;
}

}  // namespace

int serve_settings_page(const PageOptions& options) {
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
