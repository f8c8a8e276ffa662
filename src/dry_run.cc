/*
 * Prints, in German, what the configured account would fetch: the count of home statuses, up to
 * five of them as lines, and the count of notifications. The steps run one after another, and the
 * first that fails prints its reason and returns 1, so 0 means that both fetches succeeded.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "account.h"
#include "https_client.h"
#include "mastodon.h"
#include "modes.h"
#include "text.h"
#include "utf8.h"

namespace vandrell {
namespace {

// Writes by length, so a percent sign or a NUL byte in a status is printed as it is.
void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// "  @acct | text | link" for one status of the home timeline.
std::string status_line(const Json& status, const std::string& instance) {
  const Json* author = find_member(status, "account");
  const std::string acct = author != nullptr ? string_member(*author, "acct") : std::string{};
  // The cut to 50 comes first; swapping each newline for one space then keeps the length and
  // leaves the status on one line.
  const std::string text =
      replace_all(first_scalars(plain_text(string_member(status, "content")), 50), "\n", " ");
  std::string link = item_link(status, instance);
  if (link.empty()) link = "(kein Link)";
  return "  @" + acct + " | " + text + " | " + link + "\n";
}

}  // namespace

asio::awaitable<int> dry_run(Runtime& runtime) {
  // Loading the account blocks, so it runs on the workers and not on the loop.
  const AccountFile account = co_await run_blocking(runtime.workers, [] { return load_account(); });
  if (!account.configured()) {
    print("kein Konto eingerichtet\n");
    co_return 1;
  }
  const Result<HttpsClient> client = make_client(runtime.loop);
  if (!client) {
    print("kein Klient: " + error_chain(client.error()) + "\n");
    co_return 1;
  }
  const std::string instance = account.instance();
  print("Konto auf " + instance + "\n");
  // Named arguments only: g++ 12 mishandles temporaries in co_await.
  const std::string token = account.token();
  const std::string no_marker;
  const Result<std::vector<Json>> home = co_await fetch_home(*client, instance, token, no_marker);
  if (!home) {
    print("Startseite: " + error_chain(home.error()) + "\n");
    co_return 1;
  }
  print("Startseite: " + std::to_string(home->size()) + " Beitraege\n");
  // With 3 statuses the loop ends at i = 3, with 20 at i = 5.
  for (std::size_t i = 0; i < home->size() && i < 5; ++i) print(status_line((*home)[i], instance));
  const Result<std::vector<Json>> notifications =
      co_await fetch_notifications(*client, instance, token, no_marker);
  if (!notifications) {
    print("Erwaehnungen: " + error_chain(notifications.error()) + "\n");
    co_return 1;
  }
  print("Erwaehnungen: " + std::to_string(notifications->size()) + " Meldungen\n");
  co_return 0;
}

}  // namespace vandrell
