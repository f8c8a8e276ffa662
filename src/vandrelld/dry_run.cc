#include <ctime>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "base/utf8.h"
#include "mastodon/https_client.h"
#include "mastodon/list_page.h"
#include "mastodon/rest.h"
#include "text/filters.h"
#include "text/html_text.h"
#include "text/item_fields.h"
#include "vandrelld/modes.h"

namespace vandrell {
namespace {

// The columns of a status line: the handle and the text hold at most 50
// scalars, the link (a status's address is often longer) 100.
constexpr std::size_t kColumnScalars = 50;
constexpr std::size_t kLinkScalars = 100;

// The text column of a status: its first 50 scalars on one line, cut bare;
// a warned status shows the filter notice instead, one with its media
// filtered is marked after the cut, where it stays visible.
std::string text_column(const Json& status, const FilterVerdict& verdict) {
  const std::string text = verdict.action == FilterAction::kWarn
                               ? filter_notice(verdict)
                               : plain_text(string_member(status, "content"));
  std::string column = replace_all(first_scalars(text, kColumnScalars), "\n", " ");
  if (verdict.action == FilterAction::kBlur) column += kMediaFilteredMark;
  return column;
}

// "  @acct | text | link" for one status of the home timeline, each column
// cut and the whole escaped: it is the server's text and goes to a
// terminal. The handle and the link, which are rarely that long, end in
// "…" when they are.
std::string status_line(const Json& status, const FilterVerdict& verdict,
                        const std::string& instance) {
  const Json* author = find_member(status, "account");
  const std::string acct = cut_to_scalars(
      author != nullptr ? string_member(*author, "acct") : std::string{}, kColumnScalars);
  const std::string text = text_column(status, verdict);
  std::string link = cut_to_scalars(item_link(status, instance), kLinkScalars);
  if (link.empty()) link = "(kein Link)";
  return escaped_text("  @" + acct + " | " + text + " | " + link);
}

// A status and what the filters make of it.
struct Shown {
  const Json* status;
  FilterVerdict verdict;
};

// The statuses of `home` the daemon would post, in the server's order:
// hidden ones are left out.
std::vector<Shown> shown_statuses(const std::vector<Json>& home, std::time_t now) {
  std::vector<Shown> shown;
  for (const Json& status : home) {
    FilterVerdict verdict = filter_verdict(status, kHomeContext, now);
    if (verdict.action != FilterAction::kHide) shown.push_back({&status, std::move(verdict)});
  }
  return shown;
}

std::size_t shown_notifications(const std::vector<Json>& notifications, std::time_t now) {
  std::size_t count = 0;
  for (const Json& notification : notifications) {
    if (notification_filter_verdict(notification, now).action != FilterAction::kHide) ++count;
  }
  return count;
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
  const std::time_t now = std::time(nullptr);
  const std::vector<Shown> shown = shown_statuses(*home, now);
  report_line("Startseite: " + std::to_string(shown.size()) + " Beitraege");
  for (std::size_t i = 0; i < shown.size() && i < 5; ++i)
    report_line(status_line(*shown[i].status, shown[i].verdict, instance));
  // The daemon's request, without its marker and types.
  PageQuery query;
  query.supported_types = supported_notification_types();
  std::string url = notifications_url(instance);
  const Result<std::vector<Json>> notifications =
      co_await fetch_page(*client, std::move(url), token, std::move(query));
  if (!notifications) {
    co_return report_failure(escaped_text("Erwaehnungen: " + error_chain(notifications.error())));
  }
  report_line("Erwaehnungen: " + std::to_string(shown_notifications(*notifications, now)) +
              " Meldungen");
  co_return kExitSuccess;
}

}  // namespace vandrell
