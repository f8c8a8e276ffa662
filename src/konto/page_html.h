// The settings page of `vandrell-konto seite`: what one page shows and its
// HTML. German, plain forms without JavaScript, no flexbox or grid, only
// the input types text, hidden, radio and submit, text about 24 px and
// controls at least 64 px high: the N9's browser is WebKit 534 at 480x854.
// Every text from the file, the log or the instance is escaped here; the
// caller hides the secrets first. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vandrell {

// The paths under the page's secret path that change something; each
// takes POST only.
inline constexpr std::string_view kSettingsAction = "einstellungen";
inline constexpr std::string_view kLoginAction = "anmelden";
inline constexpr std::string_view kCodeAction = "code";
inline constexpr std::string_view kLogoutAction = "abmelden";
inline constexpr std::string_view kDoneAction = "fertig";
inline constexpr std::string_view kActions[] = {kSettingsAction, kLoginAction, kCodeAction,
                                                kLogoutAction, kDoneAction};

// The form field of the per-run token, and the prefix of the hidden field
// that carries the value a setting showed ("vorher_interval").
inline constexpr std::string_view kFormTokenField = "formular";
inline constexpr std::string_view kShownPrefix = "vorher_";

// A login waiting for its code: the link to open elsewhere and its QR code.
struct PendingLoginView {
  std::string instance;
  std::string link;
  std::string qr_data_url;  // "data:image/png;base64,…", empty when it failed
};

struct PageView {
  std::string base;        // "/SECRET/"
  std::string form_token;  // the per-run token every form carries
  std::string service;     // "Dienst laeuft", …
  std::string login_line;  // "angemeldet auf …", "nicht angemeldet"
  std::vector<std::string> log_lines;
  // The file's object, or the refusal that stands instead of every form.
  std::optional<Json> account;
  std::string refusal;
  // What the last action said, one line each.
  std::vector<std::string> messages;
  std::optional<PendingLoginView> login;
};

// `text` as valid UTF-8 with &, <, >, " and ' as character references.
std::string html_escaped(std::string_view text);

// The whole page.
std::string render_page(const PageView& view);

// The last page: "Fertig. Diese Seite kann geschlossen werden."
std::string render_done_page();

// The code as entered, without spaces, tabs and line breaks (a code copied
// from another screen often carries them); fails with "kein Code
// eingegeben" when nothing is left and "Code zu lang" above 512 bytes.
Result<std::string> code_from_form(std::string_view entered);

// The last `count` lines of `tail`, the end of a log; its first line counts
// only when `from_start` says that the tail begins at the file's start
// (else it may be cut).
std::vector<std::string> last_lines(std::string_view tail, bool from_start, std::size_t count);

}  // namespace vandrell
