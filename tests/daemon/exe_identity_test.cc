#include <gtest/gtest.h>

#include "daemon/daemon.h"
#include "daemon/exe_identity.h"
#include "support/temp_home.h"
#include "text/item_fields.h"

namespace vandrell {
namespace {

using testing::TempHome;
using testing::write_text;

TEST(PollState, EachChangeIsLoggedOnce) {
  const struct {
    const char* before;
    bool enabled;
    bool configured;
    const char* after;
    const char* line;  // nullptr: no log line
  } cases[] = {
      {"", false, true, "aus", "abgeschaltet, es wird nichts geholt"},
      {"leer", false, false, "aus", "abgeschaltet, es wird nichts geholt"},
      {"an", false, true, "aus", "abgeschaltet, es wird nichts geholt"},
      {"aus", false, true, "aus", nullptr},
      {"", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"aus", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"an", true, false, "leer", "kein Konto eingerichtet, warte"},
      {"leer", true, false, "leer", nullptr},
      {"aus", true, true, "an", "wieder eingeschaltet"},
      {"", true, true, "an", nullptr},
      {"leer", true, true, "an", nullptr},
      {"an", true, true, "an", nullptr},
  };
  for (const auto& c : cases) {
    std::string state = c.before;
    const auto line = poll_state_change(state, c.enabled, c.configured);
    EXPECT_EQ(state, c.after) << c.before << " " << c.enabled << c.configured;
    EXPECT_EQ(line, c.line ? std::optional<std::string>(c.line) : std::nullopt)
        << c.before << " " << c.enabled << c.configured;
  }
}

TEST(IdText, StringsAndNumbersOnly) {
  EXPECT_EQ(id_text(Json::parse(R"({"id": "1105"})")), "1105");
  EXPECT_EQ(id_text(Json::parse(R"({"id": 1105})")), "1105");
  EXPECT_EQ(id_text(Json::parse(R"({"id": 18446744073709551615})")), "18446744073709551615");
  EXPECT_EQ(id_text(Json::parse(R"({"id": -3})")), "-3");
  EXPECT_EQ(id_text(Json::parse(R"({"id": null})")), "");
  EXPECT_EQ(id_text(Json::parse(R"({"id": ["1"]})")), "");
  EXPECT_EQ(id_text(Json::parse(R"({"ID": "1"})")), "");
  EXPECT_EQ(id_text(Json::parse(R"("1")")), "");
}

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
