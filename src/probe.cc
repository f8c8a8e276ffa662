/*
 * Fetches one instance's description through a client made on the runtime's loop and prints the
 * host with its title to stdout. A failed client or request prints its error and gives 1.
 */
#include <cstdio>
#include <string>

#include "https_client.h"
#include "mastodon.h"
#include "modes.h"

namespace vandrell {
namespace {

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

asio::awaitable<int> probe_instance(Runtime& runtime, std::string host) {
  const Result<HttpsClient> client = make_client(runtime.loop);
  if (!client) {
    print("kein Klient: " + client.error().message() + "\n");
    co_return 1;
  }
  const Result<Json> answer = co_await fetch_instance(*client, host);
  if (!answer) {
    print(host + ": " + error_chain(answer.error()) + "\n");
    co_return 1;
  }
  const Json* title = find_member(*answer, "title");
  // A missing or non-string title falls back to the host and still counts as success.
  const std::string name =
      title != nullptr && title->is_string() ? title->get<std::string>() : host;
  print(host + " heisst \"" + name + "\"\n");
  co_return 0;
}

}  // namespace vandrell
