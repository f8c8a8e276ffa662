#include <string>
#include <vector>

#include "account/account.h"
#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "base/utf8.h"
#include "mastodon/https_client.h"
#include "mastodon/rest.h"
#include "text/html_text.h"
#include "vandrelld/modes.h"

namespace vandrell {
namespace {

// The columns of a status line: the handle and the text hold at most 50
// scalars, the link (a status's address is often longer) 100.
constexpr std::size_t kColumnScalars = 50;
constexpr std::size_t kLinkScalars = 100;

// "  @acct | text | link" for one status of the home timeline, each column
// cut and the whole escaped: it is the server's text and goes to a
// terminal. The text is cut bare; the handle and the link, which are
// rarely that long, end in "…" when they are.
std::string status_line(const Json& status, const std::string& instance) {
  const Json* author = find_member(status, "account");
  const std::string acct = cut_to_scalars(
      author != nullptr ? string_member(*author, "acct") : std::string{}, kColumnScalars);
  const std::string text = replace_all(
      first_scalars(plain_text(string_member(status, "content")), kColumnScalars), "\n", " ");
  std::string link = cut_to_scalars(item_link(status, instance), kLinkScalars);
  if (link.empty()) link = "(kein Link)";
  return escaped_text("  @" + acct + " | " + text + " | " + link);
}

}  // namespace

asio::awaitable<int> dry_run(Instance& owner) {
  const AccountFile account = load_account();
  remember_account_secrets(account);
  if (!account.configured()) {
    co_return report_failure("kein Konto eingerichtet");
  }
  const Result<HttpsClient> client = make_client(owner.curl, owner.loop);
  if (!client) {
    co_return report_failure("kein Klient: " + escaped_text(error_chain(client.error())));
  }
  const std::string instance = account.instance();
  report_line("Konto auf " + escaped_text(instance));
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  const std::string token = account.token();
  const std::string no_marker;
  const Result<std::vector<Json>> home = co_await fetch_home(*client, instance, token, no_marker);
  if (!home) {
    co_return report_failure(escaped_text("Startseite: " + error_chain(home.error())));
  }
  report_line("Startseite: " + std::to_string(home->size()) + " Beitraege");
  for (std::size_t i = 0; i < home->size() && i < 5; ++i)
    report_line(status_line((*home)[i], instance));
  const Result<std::vector<Json>> notifications =
      co_await fetch_notifications(*client, instance, token, no_marker);
  if (!notifications) {
    co_return report_failure(escaped_text("Erwaehnungen: " + error_chain(notifications.error())));
  }
  report_line("Erwaehnungen: " + std::to_string(notifications->size()) + " Meldungen");
  co_return kExitSuccess;
}

}  // namespace vandrell
