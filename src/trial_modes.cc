/*
 * Three modes that do no work: each ignores its arguments, names its option on stderr through one
 * shared helper and finishes with 1.
 */
#include <cstdio>

#include "modes.h"

namespace vandrell {
namespace {

int not_built(const char* option) {
  std::fprintf(stderr, "vandrelld: %s ist in dieser Fassung noch nicht gebaut\n", option);
  return 1;
}

}  // namespace

asio::awaitable<int> probe_instance(Runtime&, std::string) { co_return not_built("--probe"); }
asio::awaitable<int> dry_run(Runtime&) { co_return not_built("--trocken"); }
asio::awaitable<int> post_test_entry(Runtime&, std::string) { co_return not_built("--eintrag"); }

}  // namespace vandrell
