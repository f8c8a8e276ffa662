// Status HTML to plain text: any bytes at all, since the content member is
// whatever the instance sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "text/html_text.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

bool starts_or_ends_with_white_space(const std::string& text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  if (is_white_space(next_scalar(text, pos))) return true;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return is_white_space(next_scalar(text, last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html = fuzz::as_text(data, size);
  const std::string text = plain_text(html);
  // Every step only removes or shortens: a status can never grow on the way
  // to the feed.
  check(text.size() <= html.size(), "plain text no longer than its HTML");
  check(decode_entities(html).size() <= html.size(), "decoded entities no longer");
  // Tags, breaks and entities are ASCII, so cutting them never splits a
  // multi-byte sequence.
  if (fuzz::is_valid_utf8(html)) {
    check(fuzz::is_valid_utf8(text), "valid UTF-8 stays valid");
    check(!starts_or_ends_with_white_space(text), "white space trimmed");
  }
  if (const auto href = attribute_value(html, "href")) {
    check(href->find('"') == std::string::npos, "attribute value ends at its quote");
  }
  return 0;
}
