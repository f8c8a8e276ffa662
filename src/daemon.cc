#include <cstdio>

#include "modes.h"

namespace vandrell {

asio::awaitable<int> run_daemon(Runtime&) {
  std::fputs("vandrelld: der Dienst ist in dieser Fassung noch nicht gebaut\n", stderr);
  co_return 1;
}

}  // namespace vandrell
