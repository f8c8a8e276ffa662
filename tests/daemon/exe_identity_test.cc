#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/exe_identity.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::TempHome;
using testing::write_text;

class ExeIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = home_.path() / "vandrelld";
    link_ = home_.path() / "exe";
    write_text(exe_, "version 1");
    std::filesystem::create_symlink(exe_, link_);
    started_ = exe_identity(link_);
    ASSERT_TRUE(started_.has_value());
  }

  TempHome home_;
  std::filesystem::path exe_;
  std::filesystem::path link_;
  std::optional<ExeIdentity> started_;
};

TEST_F(ExeIdentityTest, RewritingInPlaceIsNotNoticed) {
  write_text(exe_, "version 1, patched in place");
  EXPECT_FALSE(exe_replaced(started_, link_));
}

// An upgrade puts another file at the path: replaced, not removed.
TEST_F(ExeIdentityTest, ANewFileAtThePathIsNoticed) {
  const auto fresh = home_.path() / "vandrelld.new";
  write_text(fresh, "version 2");
  std::filesystem::rename(fresh, exe_);
  EXPECT_TRUE(exe_replaced(started_, link_));
  EXPECT_FALSE(exe_removed(started_, link_));
}

// A removal leaves nothing there: replaced and removed.
TEST_F(ExeIdentityTest, ADeletedFileIsNoticed) {
  EXPECT_FALSE(exe_removed(started_, link_));
  std::filesystem::remove(exe_);
  EXPECT_TRUE(exe_replaced(started_, link_));
  EXPECT_TRUE(exe_removed(started_, link_));
}

// The kernel's link of a process whose file is gone ends in " (deleted)".
TEST_F(ExeIdentityTest, TheKernelsMarkOfAGoneFileIsNoPartOfThePath) {
  std::filesystem::remove(link_);
  std::filesystem::create_symlink(exe_.string() + " (deleted)", link_);
  EXPECT_FALSE(exe_replaced(started_, link_));
  EXPECT_FALSE(exe_removed(started_, link_));
  std::filesystem::remove(exe_);
  EXPECT_TRUE(exe_removed(started_, link_));
}

TEST_F(ExeIdentityTest, WithoutIdentityNothingIsNoticed) {
  std::filesystem::remove(exe_);
  EXPECT_FALSE(exe_replaced(std::nullopt, link_));
  EXPECT_FALSE(exe_removed(std::nullopt, link_));
  EXPECT_EQ(exe_identity(link_), std::nullopt);
}

// The kernel's own link of a running process, as the daemon reads its
// own: a copy of sleep in the place of the daemon's file, replaced by
// another file or removed while it runs.
TEST(ExeIdentityOfAProcess, TellsAReplacedFileFromARemovedOne) {
  TempHome home;
  const auto exe = home.path() / "vandrelld";
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "replaced");
    std::filesystem::copy_file("/bin/sleep", exe,
                               std::filesystem::copy_options::overwrite_existing);
    auto child = testing::ChildProcess::spawn({exe.string(), "60"}, home.path() / "out");
    const std::filesystem::path link = "/proc/" + std::to_string(child.pid()) + "/exe";
    // Until the child has run exec, its link names this test.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink(link, ec) == exe) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::optional<ExeIdentity> started = exe_identity(link);
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(exe_replaced(started, link));
    if (removed) {
      std::filesystem::remove(exe);
    } else {
      write_text(home.path() / "vandrelld.neu", "version 2");
      std::filesystem::rename(home.path() / "vandrelld.neu", exe);
    }
    EXPECT_TRUE(exe_replaced(started, link));
    EXPECT_EQ(exe_removed(started, link), removed);
  }
}

TEST(UidText, SecondFieldOfTheUidLine) {
  TempHome home;
  const auto status = home.path() / "status";
  const struct {
    const char* text;
    const char* uid;
  } cases[] = {
      {"Name:\tvandrelld\nUid:\t29999\t29999\t29999\t29999\n", "29999"},
      {"Name:\tx\nGid:\t1\n", "?"},
      {"Uid:\n", "?"},
      {"XUid:\t5\nUid: 7 7\n", "7"},
  };
  for (const auto& c : cases) {
    write_text(status, c.text);
    EXPECT_EQ(uid_text(status), c.uid) << c.text;
  }
  EXPECT_EQ(uid_text(home.path() / "missing"), "?");
  EXPECT_EQ(uid_text("/proc/self/status"), std::to_string(::getuid()));
}

}  // namespace
}  // namespace vandrell
