// `vandrell-konto seite`: the settings page, served on 127.0.0.1 under a
// secret path for one user at a time. Everything the terminal commands do
// can be done there; the page calls the same functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vandrell {

struct SeiteOptions {
  bool open_browser = true;
  // The page ends after this long without a request.
  std::chrono::milliseconds idle_end{std::chrono::minutes(15)};
};

// Runs the page until "Fertig", the idle end, SIGTERM or SIGINT: 0 then, 1
// when it cannot start. Prints exactly one line, the address. A second
// run while one holds seite.lock prints (and opens) the stored address
// and ends with 0.
int serve_settings_page(const SeiteOptions& options);

// "http://127.0.0.1:PORT/SECRET/" with a port and a secret of 32 lower-case
// hex digits: the only text a stored address may be.
bool valid_page_address(std::string_view address);

}  // namespace vandrell
