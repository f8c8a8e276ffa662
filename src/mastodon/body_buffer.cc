/*
 * Holds a response's raw bytes between curl's write callback and the reader that pulls pieces, and
 * decodes gzip only when a piece is asked for.
 */
#include "mastodon/body_buffer.h"

#include <utility>

namespace vandrell {

bool BodyBuffer::accept(const char* data, std::size_t size) {
  if (ended()) return true;
  // The size is checked before the append, so one chunk may carry raw_ past the limit.
  if (raw_.size() >= kBufferLimit) {
    paused_ = true;
    return false;
  }
  raw_.append(data, size);
  return true;
}

Result<std::optional<std::string>> BodyBuffer::next() {
  while (gzip_ && (!raw_.empty() || decoder_.has_pending())) {
    Result<std::string> piece = decoder_.inflate(raw_, kPieceLimit);
    if (!piece) return piece.error();
    if (!piece->empty()) return std::optional<std::string>{std::move(*piece)};
  }
  if (!gzip_ && !raw_.empty()) {
    std::string piece;
    piece.swap(raw_);
    return std::optional<std::string>{std::move(piece)};
  }
  return std::optional<std::string>{};
}

}  // namespace vandrell
