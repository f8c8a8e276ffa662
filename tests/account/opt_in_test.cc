/*
 * Checks that opt-in settings take effect only when their JSON values have the expected type.
 */
#include <gtest/gtest.h>

#include "account/opt_in.h"

namespace vandrell {
namespace {

TEST(OptIns, WrongTypesCountAsAbsent) {
  const OptIns on = read_opt_ins(AccountFile{Json::parse(
      R"({"catch_up": true, "notification_types": ["mention", "follow"], "content_warnings": true,
          "actor_titles": true})")});
  EXPECT_TRUE(on.catch_up && on.content_warnings && on.actor_titles);
  EXPECT_EQ(on.notification_types, (std::vector<std::string>{"mention", "follow"}));

  // The string "true", the number 1 and null all leave a switch off; no value is converted to a
  // boolean.
  const OptIns off = read_opt_ins(AccountFile{Json::parse(
      R"({"catch_up": "true", "notification_types": ["mention", 1], "content_warnings": 1,
          "actor_titles": null})")});
  EXPECT_FALSE(off.catch_up || off.content_warnings || off.actor_titles);
  // One element that is not a string empties the whole list, so "mention" is dropped along with
  // the 1.
  EXPECT_TRUE(off.notification_types.empty());
  EXPECT_TRUE(notification_types(Json{{"notification_types", Json::array()}}).empty());
  EXPECT_TRUE(notification_types(Json{{"notification_types", "mention"}}).empty());
}

}  // namespace
}  // namespace vandrell
