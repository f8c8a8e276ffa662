#include <gtest/gtest.h>

#include "text/item_fields.h"

namespace vandrell {
namespace {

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

}  // namespace
}  // namespace vandrell
