#include "bilder/download_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/run_loop.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_loop;
using testing::TempHome;
using testing::write_text;

TEST(DownloadFile, WritesThenRenamesOverAnOlderPicture) {
  TempHome home;
  write_text(home.path() / "p.png", "old");
  auto file = DownloadFile::create(home.path() / "p.teil");
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE(file->write("ne").ok());
  ASSERT_TRUE(file->write("w").ok());
  ASSERT_TRUE(file->finish(home.path() / "p.png").ok());
  EXPECT_EQ(read_text(home.path() / "p.png"), "new");
  EXPECT_FALSE(fs::exists(home.path() / "p.teil"));
}

TEST(DownloadFile, FailuresCarryTheSystemText) {
  TempHome home;
  fs::create_directories(home.path() / "d.teil");
  const auto blocked = DownloadFile::create(home.path() / "d.teil");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "Is a directory");

  fs::create_directories(home.path() / "q.png" / "inside");
  auto file = DownloadFile::create(home.path() / "q.teil");
  ASSERT_TRUE(file.ok());
  const Status moved = file->finish(home.path() / "q.png");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "Is a directory");
  EXPECT_TRUE(fs::exists(home.path() / "q.teil"));
}

TEST(DownloadFile, APlantedLinkIsReplacedNotFollowed) {
  TempHome home;
  write_text(home.path() / "victim", "keep");
  fs::create_symlink(home.path() / "victim", home.path() / "p.teil");
  auto file = DownloadFile::create(home.path() / "p.teil");
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE(file->write("picture").ok());
  ASSERT_TRUE(file->finish(home.path() / "p.png").ok());
  EXPECT_EQ(read_text(home.path() / "victim"), "keep");
  EXPECT_EQ(read_text(home.path() / "p.png"), "picture");
}

TEST(DownloadFile, DiscardDeletesTheFile) {
  TempHome home;
  auto file = DownloadFile::create(home.path() / "x.teil");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write("part").ok());
  file->discard();
  EXPECT_FALSE(fs::exists(home.path() / "x.teil"));
}

TEST(RunFileTask, RunsOnThePoolAndResumesOnTheLoop) {
  asio::thread_pool pool{1};
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id task_thread;
  std::thread::id resumed_thread;
  asio::io_context loop;
  const Status done = run_loop(loop, [&]() -> asio::awaitable<Status> {
    Status result = co_await run_file_task(&pool, [&]() -> Status {
      task_thread = std::this_thread::get_id();
      return Ok{};
    });
    resumed_thread = std::this_thread::get_id();
    co_return result;
  }());
  EXPECT_TRUE(done.ok());
  EXPECT_NE(task_thread, loop_thread);
  EXPECT_EQ(resumed_thread, loop_thread);
}

TEST(RunFileTask, ThrowingTaskIsABackgroundFailure) {
  asio::thread_pool pool{1};
  for (asio::thread_pool* workers : {&pool, static_cast<asio::thread_pool*>(nullptr)}) {
    asio::io_context loop;
    const Status done = run_loop(
        loop, run_file_task(workers, []() -> Status { throw std::runtime_error("disk on fire"); }));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "background task failed");
  }
}

}  // namespace
}  // namespace vandrell
