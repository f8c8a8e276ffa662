/*
 * Reports on stderr that --eintrag is not built and returns 1.
 */
#include <cstdio>

#include "modes.h"

namespace vandrell {

asio::awaitable<int> post_test_entry(Runtime&, std::string) {
  std::fputs("vandrelld: --eintrag ist in dieser Fassung noch nicht gebaut\n", stderr);
  co_return 1;
}

}  // namespace vandrell
