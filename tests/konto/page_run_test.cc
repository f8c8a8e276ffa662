// The page's run in this process: its end without a request.
#include "konto/page_run.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::TempHome;

TEST(PageRun, EndsAfterTheIdleTime) {
  const TempHome home;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serve_settings_page(
                PageOptions{.open_browser = false, .idle_end = std::chrono::milliseconds(300)}),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vandrell
