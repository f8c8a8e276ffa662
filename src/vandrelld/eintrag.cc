/*
 * Posts one feed item built from a status stored in a JSON file. The file is read and parsed
 * before the session bus is opened, so a bad path or malformed JSON ends the run without a
 * connection. The feed proxy, the client and the account settings follow, then the item is
 * composed and added. A step that fails reports its reason and ends the coroutine with that
 * report's status.
 */
#include "account/account.h"
#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "base/file.h"
#include "base/json.h"
#include "bilder/cache.h"
#include "daemon/compose.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"
#include "text/item_fields.h"
#include "vandrelld/modes.h"

namespace vandrell {

// Far more than any entry a user writes by hand.
constexpr std::size_t kMaxEntryFile = 16 * 1024 * 1024;
asio::awaitable<int> post_test_entry(Instance& owner, std::string path, BusLimits limits) {
  const auto text = read_whole_file(path, kMaxEntryFile);
  if (!text) co_return report_failure(escaped_text(path + ": " + text.error().message()));
  const auto status = parse_json(*text);
  if (!status) co_return report_failure(escaped_text(path + ": " + status.error().message()));

  auto bus = co_await connect_session_bus(owner.loop, kSessionBusAddressFile, limits);
  if (!bus) co_return report_failure("kein Sitzungsbus: " + escaped_text(bus.error().message()));
  auto proxy = co_await open_event_feed(*bus);
  if (!proxy) co_return report_failure("Ereignisansicht: " + escaped_text(proxy.error().message()));
  auto client = make_client(owner.curl, owner.loop);
  if (!client) co_return report_failure("kein Klient: " + escaped_text(client.error().message()));

  // There is no error branch here: a missing or malformed account file reads as defaults.
  const AccountFile account = load_account();
  // No downloads: only pictures that are already in the cache are shown.
  ImageBudget budget{*client, 0, &owner.workers};
  // A test tool posts what it is given: the server's filters do not apply.
  const FilterVerdict unfiltered;
  const FeedItem item = co_await compose_item(std::string{kSourceDisplayName} + " (Probe)", *status,
                                              budget, account, unfiltered);
  // Printed before the post, so the target is known even when addItem fails.
  report_line("Ziel: " + quoted_text(item.url));

  const auto posted = co_await add_feed_item(*proxy, item, kSourceName, kSourceDisplayName);
  if (!posted) co_return report_failure("addItem: " + escaped_text(error_chain(posted.error())));
  report_line("addItem -> " + std::to_string(*posted));
  // The call can succeed and still return a negative number, which counts as failure: -1 gives
  // kExitFailure, 0 gives kExitSuccess.
  co_return *posted < 0 ? kExitFailure : kExitSuccess;
}

}  // namespace vandrell
