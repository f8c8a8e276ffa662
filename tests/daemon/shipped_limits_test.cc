// The limits the programs ship with, read where the code takes them (the
// default-constructed limit sets, the named constants), beside the numbers
// the README gives the user. Every other test shortens the limits it waits
// for, so only this table sees a shipped value change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bilder/cache.h"
#include "daemon/list_walk.h"
#include "daemon/poll_cycle.h"
#include "feed/feed.h"
#include "mastodon/https_client.h"
#include "mastodon/rest.h"

namespace vandrell {
namespace {

using namespace std::chrono_literals;

struct ShippedLimit {
  std::string name;
  std::uint64_t shipped;     // as the program builds it
  std::uint64_t documented;  // as the README says
};

std::uint64_t ms(std::chrono::milliseconds wait) {
  return static_cast<std::uint64_t>(wait.count());
}

TEST(ShippedLimits, AreTheDocumentedNumbers) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  const BusLimits bus;
  const ClientLimits client;
  const ShippedLimit limits[] = {
      {"bus connection (ms)", ms(bus.connect), ms(30s)},
      {"bus name (ms)", ms(bus.claim), ms(30s)},
      {"addItem answer (ms)", ms(bus.add_item), ms(60s)},
      {"removeItem answer (ms)", ms(kRemoveTimeout), ms(60s)},
      {"client connect (ms)", ms(client.connect), ms(30s)},
      {"client whole request (ms)", ms(client.total), ms(90s)},
      {"answer body (bytes)", kMaxRestBody, 2 * kMiB},
      {"picture (bytes)", kMaxPictureBytes, 512 * kKiB},
      {"picture cache (bytes)", kCacheLimitBytes, 6 * kMiB},
      {"downloads per pass", kDownloadsPerPass, 20},
      {"pages per list and pass", kMostPages, 5},
      {"entries per page asked for", kPageSize, 20},
      {"entries per list answer", kListEntries, 20},
  };
  for (const ShippedLimit& limit : limits) {
    EXPECT_EQ(limit.shipped, limit.documented) << limit.name;
  }
}

}  // namespace
}  // namespace vandrell
