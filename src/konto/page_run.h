// `vandrell-konto seite`: the settings page, served on 127.0.0.1 under a
// secret path for one user at a time. Everything the terminal commands do
// can be done there; the page calls the same functions.
#pragma once

#include <chrono>

namespace vandrell {

struct PageOptions {
  bool open_browser = true;
  // The page ends after this long without a request.
  std::chrono::milliseconds idle_end{std::chrono::minutes(15)};
};

// Runs the page until "Fertig", the idle end, SIGTERM or SIGINT: 0 then, 1
// when it cannot start. Prints exactly one line, the address. A second
// run while one holds seite.lock prints (and opens) the stored address
// and ends with 0.
int serve_settings_page(const PageOptions& options);

}  // namespace vandrell
