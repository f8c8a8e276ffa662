// The QR code of a link as a PNG in a data: URL, for the page's <img>: the
// phone's own browser likely cannot open today's instances, so the link is
// opened on another device, and a camera is quicker than typing it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrell {

// "data:image/png;base64,…" of `text`'s QR code (error correction M, 8-bit
// mode), each module 6 pixels, with the quiet zone of 4 modules.
Result<std::string> qr_data_url(std::string_view text);

// The PNG alone: 1-bit greyscale, black modules on white.
Result<std::string> qr_png(std::string_view text);

}  // namespace vandrell
