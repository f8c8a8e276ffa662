#include "mastodon/gzip_decoder.h"

#include <zlib.h>

namespace vandrell {

// zlib keeps a pointer back to its z_stream, so the stream stays on the
// heap where moves of the decoder cannot shift it.
struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
  Stream() { ready = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

GzipDecoder::GzipDecoder() : stream_(std::make_unique<Stream>()) {}
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;
GzipDecoder::~GzipDecoder() = default;

Result<std::string> GzipDecoder::inflate(std::string& input, std::size_t limit) {
  if (!stream_->ready) return Error{"gzip-Dekoder nicht zu starten"};
  std::string output(limit, '\0');
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(output.data());
  z.avail_out = static_cast<uInt>(output.size());
  int code = Z_OK;
  while (!finished_ && z.avail_out > 0 && code == Z_OK) {
    code = ::inflate(&z, Z_NO_FLUSH);
    if (code == Z_STREAM_END) finished_ = true;
    if (code == Z_BUF_ERROR) break;  // needs more input: not an error yet
  }
  if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
    return Error{z.msg != nullptr ? z.msg : "gzip-Daten beschaedigt"};
  }
  const std::size_t consumed = input.size() - z.avail_in;
  // Bytes after the end of the stream are not part of the body.
  if (finished_) {
    input.clear();
  } else {
    input.erase(0, consumed);
  }
  pending_ = !finished_ && z.avail_out == 0;
  output.resize(limit - z.avail_out);
  return output;
}

}  // namespace vandrell
