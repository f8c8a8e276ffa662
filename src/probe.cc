#include <cstdio>

#include "modes.h"

namespace vandrell {

asio::awaitable<int> probe_instance(Runtime&, std::string) {
  std::fputs("vandrelld: --probe ist in dieser Fassung noch nicht gebaut\n", stderr);
  co_return 1;
}

}  // namespace vandrell
