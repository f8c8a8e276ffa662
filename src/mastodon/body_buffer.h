// The body of one response between curl and its reader: raw bytes held up
// to a limit (beyond it curl is paused), and gzip decoded in bounded
// pieces. Loop thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "mastodon/gzip_decoder.h"

namespace vandrell {

class BodyBuffer {
 public:
  // Raw bytes held for the reader before curl is paused, and the most
  // decoded bytes one piece carries.
  static constexpr std::size_t kBufferLimit = 64 * 1024;
  static constexpr std::size_t kPieceLimit = 64 * 1024;

  // The body that follows is gzip-coded.
  void set_gzip(bool gzip) { gzip_ = gzip; }

  // Takes bytes from curl; false when the buffer is full and curl must
  // pause (the bytes are not taken).
  bool accept(const char* data, std::size_t size);
  // curl is paused and the reader has made room: the caller resumes it.
  bool take_resume() {
    if (!paused_ || raw_.size() >= kBufferLimit) return false;
    paused_ = false;
    return true;
  }

  // The next piece now at hand, or nothing; fails on a corrupt gzip stream
  // with zlib's text.
  Result<std::optional<std::string>> next();
  // The body ended where it may end: a gzip stream must be complete.
  bool complete() const { return !gzip_ || decoder_.finished(); }
  // The gzip stream has ended and all of it has been handed out; later
  // bytes are dropped.
  bool ended() const { return gzip_ && decoder_.finished(); }

 private:
  bool gzip_ = false;
  GzipDecoder decoder_;
  std::string raw_;
  bool paused_ = false;
};

}  // namespace vandrell
