// The gzip decoder of response bodies. The first two bytes choose how the
// body arrives (piece size) and how much one step may decode; the rest is
// the body. Stepwise decoding must give what zlib gives in one go, and no
// step may hand out more than its limit, however the body is cut.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "mastodon/gzip_decoder.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

// Far more than any seed decodes to; bounds a bomb's time per input.
constexpr std::size_t kOutputCap = 64 * 1024;

struct Decoded {
  std::string bytes;
  bool finished = false;
  bool failed = false;
};

// zlib on the whole body at once, stopping at kOutputCap.
Decoded reference(std::string_view body) {
  Decoded out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
  std::string buffer(kOutputCap + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(buffer.data());
  z.avail_out = static_cast<uInt>(buffer.size());
  const int code = inflate(&z, Z_FINISH);
  out.finished = code == Z_STREAM_END;
  out.failed = code == Z_DATA_ERROR || code == Z_MEM_ERROR || code == Z_NEED_DICT;
  buffer.resize(buffer.size() - z.avail_out);
  out.bytes = std::move(buffer);
  inflateEnd(&z);
  return out;
}

Decoded stepwise(std::string_view body, std::size_t piece, std::size_t limit) {
  Decoded out;
  GzipDecoder decoder;
  std::string input;
  std::size_t fed = 0;
  while (!decoder.finished() && out.bytes.size() <= kOutputCap) {
    if (!decoder.has_pending()) {
      if (fed == body.size() && input.empty()) break;
      const std::size_t take = std::min(piece, body.size() - fed);
      input.append(body.substr(fed, take));
      fed += take;
    }
    const std::size_t before = input.size();
    Result<std::string> step = decoder.inflate(input, limit);
    if (!step) {
      out.failed = true;
      break;
    }
    check(step->size() <= limit, "one step stays within its limit");
    check(input.size() <= before, "input is only consumed");
    out.bytes += *step;
    // Nothing decoded, nothing consumed, nothing new to come: the body is cut short.
    if (step->empty() && input.size() == before && fed == body.size()) break;
  }
  out.finished = decoder.finished();
  if (decoder.finished()) check(input.empty(), "bytes after the end are dropped");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] * 4;
  const std::size_t limit = 1 + static_cast<std::size_t>(data[1]) * 64;
  const std::string_view body = fuzz::as_text(data + 2, size - 2);

  const Decoded whole = reference(body);
  const Decoded steps = stepwise(body, piece, limit);
  if (whole.finished) {
    check(steps.finished && !steps.failed, "a complete stream completes in steps");
    check(steps.bytes == whole.bytes, "steps decode the same bytes");
  }
  if (steps.finished) check(whole.finished, "no stream ends early");
  if (whole.failed && whole.bytes.size() <= kOutputCap)
    check(!steps.finished, "corrupt stays corrupt");
  if (!whole.finished && !whole.failed && whole.bytes.size() <= kOutputCap) {
    check(!steps.finished, "a cut stream does not end");
    check(steps.bytes == whole.bytes.substr(0, steps.bytes.size()), "a cut stream's start");
  }
  return 0;
}
