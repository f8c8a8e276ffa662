/*
 * Turns a short text into a QR code image, either as PNG bytes or as a data: URL that wraps the
 * same bytes in base64. The text goes through libqrencode to a grid of modules, which is scaled up
 * into 1-bit rows, compressed with zlib and framed as PNG chunks. No state outlives a call, and a
 * failure at any step comes back as an error instead of a partial image.
 */
#include "konto/qr.h"

#include <qrencode.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace vandrell {
namespace {

constexpr int kModulePixels = 6;
constexpr int kQuietModules = 4;
// Far above any authorization link; libqrencode's own limit is about 2.9 KB.
constexpr std::size_t kTextMax = 2048;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrOwner = std::unique_ptr<QRcode, QrFree>;

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers type and data; a decoder rejects the
// chunk if the two are mixed up.
void append_chunk(std::string& png, std::string_view type, const std::string& data) {
  append_u32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string{type} + data;
  png += typed;
  append_u32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// The image's rows as PNG scanlines: a filter byte (none) and the pixels,
// eight to a byte, 1 for white.
std::string scanlines(const QRcode& code) {
  const int modules = code.width + 2 * kQuietModules;
  const int side = modules * kModulePixels;
  // Rounds up to whole bytes: a code 21 modules wide gives 29 with the margin, so 174 pixels and
  // 22 bytes, the last two bits staying 0 as padding.
  const int row_bytes = (side + 7) / 8;
  std::string rows;
  rows.reserve(static_cast<std::size_t>(side) * (row_bytes + 1));
  for (int y = 0; y < side; ++y) {
    // Dividing before subtracting keeps the margin negative: rows 0 to 23 give -4 to -1, and row
    // 24 is the first of module row 0.
    const int my = y / kModulePixels - kQuietModules;
    std::string row(static_cast<std::size_t>(row_bytes), '\0');
    for (int x = 0; x < side; ++x) {
      const int mx = x / kModulePixels - kQuietModules;
      const bool inside = mx >= 0 && my >= 0 && mx < code.width && my < code.width;
      // Only the lowest bit tells black from white; libqrencode keeps other flags in the higher
      // ones.
      const bool black = inside && (code.data[my * code.width + mx] & 1) != 0;
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (!black) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    rows += '\0';
    rows += row;
  }
  return rows;
}

Result<std::string> deflated(const std::string& raw) {
  // Worst-case size going in; compress2 overwrites it with the real length, to which the buffer is
  // then cut.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    return Error{"QR-Bild nicht zu packen"};
  }
  out.resize(size);
  return out;
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes may remain, padded to four characters: the single byte "M" (77) becomes
  // "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

Result<std::string> qr_png(std::string_view text) {
  if (text.empty() || text.size() > kTextMax) return Error{"QR-Code: Text leer oder zu lang"};
  // The encoder needs a terminated string, which a string_view does not promise.
  const std::string data{text};
  const QrOwner code{QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M)};
  if (!code) return os_error("QR-Code nicht zu erzeugen", errno);
  // Must agree with the side computed in scanlines(), or the header would not match the pixel
  // data.
  const int side = (code->width + 2 * kQuietModules) * kModulePixels;
  std::string header;
  append_u32(header, static_cast<std::uint32_t>(side));
  append_u32(header, static_cast<std::uint32_t>(side));
  header += std::string{"\x01\x00\x00\x00\x00", 5};  // 1 bit, greyscale, deflate, no interlace
  const Result<std::string> pixels = deflated(scanlines(*code));
  if (!pixels) return pixels.error();
  std::string png{"\x89PNG\r\n\x1a\n", 8};
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", *pixels);
  append_chunk(png, "IEND", {});
  return png;
}

Result<std::string> qr_data_url(std::string_view text) {
  const Result<std::string> png = qr_png(text);
  if (!png) return png.error();
  return "data:image/png;base64," + base64(*png);
}

}  // namespace vandrell
