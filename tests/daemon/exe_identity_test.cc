#include <gtest/gtest.h>

#include "daemon/exe_identity.h"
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

TEST_F(ExeIdentityTest, ANewFileAtThePathIsNoticed) {
  const auto fresh = home_.path() / "vandrelld.new";
  write_text(fresh, "version 2");
  std::filesystem::rename(fresh, exe_);
  EXPECT_TRUE(exe_replaced(started_, link_));
}

TEST_F(ExeIdentityTest, ADeletedFileIsNoticed) {
  std::filesystem::remove(exe_);
  EXPECT_TRUE(exe_replaced(started_, link_));
}

TEST_F(ExeIdentityTest, WithoutIdentityNothingIsNoticed) {
  std::filesystem::remove(exe_);
  EXPECT_FALSE(exe_replaced(std::nullopt, link_));
  EXPECT_EQ(exe_identity(link_), std::nullopt);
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
