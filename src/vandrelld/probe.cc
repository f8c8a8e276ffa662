#include <string>

#include "app/exit_status.h"
#include "app/instance.h"
#include "app/report.h"
#include "base/bounded_text.h"
#include "mastodon/https_client.h"
#include "mastodon/rest.h"
#include "vandrelld/modes.h"

namespace vandrell {
namespace {

// An instance's name is a few words; a title longer than this is cut.
constexpr std::size_t kTitleScalars = 200;

}  // namespace

asio::awaitable<int> probe_instance(Instance& owner, std::string host) {
  const Result<HttpsClient> client = make_client(owner.curl, owner.loop);
  if (!client) {
    co_return report_failure("kein Klient: " + escaped_text(client.error().message()));
  }
  const Result<Json> answer = co_await fetch_instance(*client, host);
  if (!answer) {
    co_return report_failure(escaped_text(host + ": " + error_chain(answer.error())));
  }
  const Json* title = find_member(*answer, "title");
  // The title is the server's text: cut and escaped, it can neither fill
  // the terminal nor drive it.
  const std::string name = title != nullptr && title->is_string()
                               ? cut_to_scalars(title->get<std::string>(), kTitleScalars)
                               : host;
  report_line(escaped_text(host + " heisst \"" + name + "\""));
  co_return kExitSuccess;
}

}  // namespace vandrell
