// The JSON reader: every REST answer and the account file go through it.
// A document it accepts must survive both written forms unchanged.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "check.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

struct Shape {
  int depth = 0;
  bool finite = true;
};

// Visits every value without recursion, converting each number as the
// daemon does with ids and intervals.
Shape shape_of(const Json& document) {
  Shape shape;
  std::vector<std::pair<const Json*, int>> todo{{&document, 0}};
  while (!todo.empty()) {
    const auto [value, depth] = todo.back();
    todo.pop_back();
    if (value->is_number()) {
      static_cast<void>(saturated_int64(*value));
      if (value->is_number_float() && !std::isfinite(value->get<double>())) shape.finite = false;
    }
    if (value->is_structured()) {
      shape.depth = std::max(shape.depth, depth + 1);
      for (const Json& child : *value) todo.emplace_back(&child, depth + 1);
    }
  }
  return shape;
}

// A body repaired with its strings cut reads as the whole repaired body
// does, under small cuts so that short inputs reach them.
void check_repair(std::string_view bytes) {
  const StringCuts cuts{4, "content", 8};
  const Result<Json> whole = parse_json(to_valid_utf8(bytes), 3, cuts);
  const Result<Json> cut =
      parse_json(repaired_json_text(bytes, longest_escaped_string(cuts)), 3, cuts);
  check(whole.ok() == cut.ok(), "a repaired body is refused exactly when the whole one is");
  if (whole.ok()) {
    const bool finite = shape_of(*whole).finite;
    check(!finite || *whole == *cut, "a repaired body reads as the whole one");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_repair(fuzz::as_text(data, size));
  Result<Json> document = parse_json(fuzz::as_text(data, size));
  if (!document) {
    check(document.error().message().find(" at line ") != std::string::npos,
          "a reading error names its place");
    return 0;
  }
  const std::string compact = compact_json(*document);
  check(compact.find('\n') == std::string::npos, "the compact form is one line");
  check(fuzz::is_valid_utf8(compact), "written JSON is valid UTF-8");
  const Result<Json> again = parse_json(compact);
  check(again.ok(), "the compact form reads back");
  const Result<Json> pretty = parse_json(pretty_json(*document));
  check(pretty.ok(), "the indented form reads back");
  const Shape shape = shape_of(*document);
  check(shape.depth <= kMaxJsonDepth, "nesting within its limit");
  if (shape.finite) {
    check(*again == *document, "the compact form is the same document");
    check(*pretty == *document, "the indented form is the same document");
  }
  return 0;
}
