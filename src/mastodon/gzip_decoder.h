// Incremental gzip decoding with zlib, in bounded steps: each call turns
// some of the coded input into at most `limit` decoded bytes, so that a
// small hostile body cannot make one piece huge. Owns its z_stream;
// move-only, single thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace vandrell {

class GzipDecoder {
 public:
  GzipDecoder();
  GzipDecoder(GzipDecoder&&) noexcept;
  GzipDecoder& operator=(GzipDecoder&&) noexcept;
  ~GzipDecoder();

  // Decodes from the front of `input` (consumed bytes are removed) into at
  // most `limit` bytes. Fails on a corrupt stream, with zlib's text.
  Result<std::string> inflate(std::string& input, std::size_t limit);

  // The end of the gzip stream has been seen.
  bool finished() const { return finished_; }
  // The last step filled its output: zlib may hold more without new input.
  bool has_pending() const { return pending_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool finished_ = false;
  bool pending_ = false;
};

}  // namespace vandrell
