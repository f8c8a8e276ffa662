#include <cstdio>

#include "modes.h"

namespace vandrell {

asio::awaitable<int> dry_run(Runtime&) {
  std::fputs("vandrelld: --trocken ist in dieser Fassung noch nicht gebaut\n", stderr);
  co_return 1;
}

}  // namespace vandrell
