/*
 * Turns a PageView into the HTML of the settings page, and tidies two kinds of text for it: the
 * code typed into the form and the tail of the log. render_page joins fragments built by the part
 * functions, and page() wraps them in the document with its inline style. Text from the view and
 * the account passes through html_escaped, directly or by way of attribute(), whereas labels,
 * names and hints from kSettings are inserted as they stand and so must be valid HTML already.
 * Nothing here keeps state between calls.
 */
#include "konto/page_html.h"

#include "base/utf8.h"
#include "konto/commands.h"

namespace vandrell {
namespace {

// Counted after white space has been removed; a code of exactly 512 bytes is still accepted.
constexpr std::size_t kCodeMax = 512;

// Sizes for a 480 px wide screen: text about 24 px, every control at least
// 64 px high. Widths are set with padding in mind, since WebKit 534 knows
// box-sizing only with its prefix.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;font-size:24px;line-height:1.35;margin:0;padding:12px;"
    "color:#111;background:#fff}"
    "h1{font-size:32px;margin:0 0 12px}"
    "h2{font-size:28px;margin:28px 0 8px;border-top:2px solid #ccc;padding-top:16px}"
    "p{margin:8px 0}"
    "input,button{font-size:24px}"
    "input.t{display:block;width:100%;height:64px;padding:0 8px;margin:4px 0 12px;"
    "-webkit-box-sizing:border-box;box-sizing:border-box;border:2px solid #888}"
    "input.b{display:block;width:100%;min-height:64px;margin:12px 0;"
    "-webkit-box-sizing:border-box;box-sizing:border-box}"
    "div.s{margin:0 0 12px}"
    "span.n{font-weight:bold}"
    "span.k{display:block;font-family:monospace;font-size:18px;color:#666}"
    "span.h{display:block;font-size:20px;color:#444}"
    "label{display:inline-block;min-height:64px;line-height:64px;padding:0 24px 0 0}"
    "input[type=radio]{width:32px;height:32px;margin:0 8px 0 0;vertical-align:middle}"
    "div.m{background:#ffc;border:2px solid #cc8;padding:8px;margin:8px 0}"
    "div.l{font-family:monospace;font-size:16px;white-space:pre-wrap;word-wrap:break-word;"
    "background:#f4f4f4;padding:8px}"
    "a{word-wrap:break-word}"
    "img.q{display:block;margin:12px 0;max-width:100%}";

// Starts with a space so that calls can be chained inside a tag. Only the value is escaped; the
// name has to be plain text from the code.
std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string{name} + "=\"" + html_escaped(value) + "\"";
}

std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\"" + attribute("name", name) + attribute("value", value) + ">";
}

// Leaves the form open for the caller to add fields and close it. Going through here gives each
// form the hidden form token and an action below the page's secret base path.
std::string form_start(const PageView& view, std::string_view action) {
  return "<form method=\"post\"" + attribute("action", view.base + std::string{action}) + ">" +
         hidden(kFormTokenField, view.form_token);
}

std::string submit(std::string_view label) {
  return "<input class=\"b\" type=\"submit\"" + attribute("value", label) + ">";
}

// The name doubles as the id, so it must be unique on the page. The attributes at the end stop a
// phone's keyboard from capitalising or correcting instance names and codes.
std::string text_field(std::string_view name, std::string_view value) {
  return "<input class=\"t\" type=\"text\"" + attribute("name", name) + attribute("id", name) +
         attribute("value", value) +
         " autocapitalize=\"off\" autocorrect=\"off\" autocomplete=\"off\" spellcheck=\"false\">";
}

// The value is both what is sent and what is shown, and the visible copy is not escaped, so pass
// fixed words only.
std::string radio(std::string_view name, std::string_view value, bool checked) {
  return "<label><input type=\"radio\"" + attribute("name", name) + attribute("value", value) +
         (checked ? " checked" : "") + ">" + std::string{value} + "</label>";
}

std::string setting_field(const Json& account, const SettingRow& row) {
  const std::string value = setting_value(account, row);
  // The label as the heading, the member's name (what zeigen and setzen
  // call it) small beneath, then the hint.
  std::string html = "<div class=\"s\"><span class=\"n\">" + std::string{row.label} +
                     "</span><span class=\"k\">" + std::string{row.name} +
                     "</span><span class=\"h\">" + std::string{row.hint} + "</span>";
  if (row.kind == SettingKind::kSwitch) {
    // If the stored value is neither word, no button is checked. The browser then sends no field
    // for this row, and save_settings skips it.
    html += radio(row.name, "ja", value == "ja") + radio(row.name, "nein", value == "nein");
  } else {
    html += text_field(row.name, value);
  }
  // The value as rendered travels along under the prefixed name. If the page showed 5 and the user
  // types 7, the post carries both, and save_settings sees the change without reading the file
  // first.
  html += hidden(std::string{kShownPrefix} + std::string{row.name}, value) + "</div>";
  return html;
}

std::string state_part(const PageView& view) {
  std::string html = "<h2>Zustand</h2><p id=\"dienst\">" + html_escaped(view.service) +
                     "</p><p id=\"konto\">" + html_escaped(view.login_line) + "</p>";
  html += "<div class=\"l\" id=\"log\">";
  // The plain line feed is enough to break the line because div.l is styled with
  // white-space:pre-wrap.
  for (const std::string& line : view.log_lines) html += html_escaped(line) + "\n";
  if (view.log_lines.empty()) html += "(kein Log)";
  return html + "</div>";
}

std::string messages_part(const PageView& view) {
  if (view.messages.empty()) return {};
  std::string html = "<div class=\"m\" id=\"meldung\">";
  for (const std::string& line : view.messages) html += html_escaped(line) + "<br>";
  return html + "</div>";
}

// One form holds all rows, so saving submits unchanged ones too; their hidden copies are what lets
// save_settings tell them apart.
std::string settings_part(const PageView& view, const Json& account) {
  std::string html = "<h2>Einstellungen</h2>" + form_start(view, kSettingsAction);
  for (const SettingRow& row : kSettings) html += setting_field(account, row);
  return html + submit("Speichern") + "</form>";
}

// The code form appears only while a login is pending, and the logout form only when the file
// holds a token. The instance form is there in both cases, so a pending login can be started over.
std::string login_part(const PageView& view, const Json& account) {
  std::string html = "<h2>Anmelden</h2>";
  if (view.login) {
    const PendingLoginView& login = *view.login;
    html +=
        "<p>Diesen Link auf einem anderen Telefon oder Rechner oeffnen (oder den QR-Code "
        "scannen), anmelden, den Zugang erlauben und den angezeigten Code hier eingeben:</p>";
    // noreferrer asks the browser not to pass this page's address, which contains the secret path,
    // to the instance when the link is followed.
    html += "<p><a rel=\"noreferrer\" target=\"_blank\"" + attribute("href", login.link) +
            " id=\"link\">" + html_escaped(login.link) + "</a></p>";
    if (!login.qr_data_url.empty()) {
      html += "<img class=\"q\" id=\"qr\" alt=\"QR-Code des Links\"" +
              attribute("src", login.qr_data_url) + ">";
    }
    html += form_start(view, kCodeAction) + "<span class=\"n\">Code</span>" +
            text_field("code", "") + submit("Code senden") + "</form>";
  }
  // The field is filled with the instance of the pending login, or else with the one in the
  // account file, which may be empty.
  html += form_start(view, kLoginAction) + "<span class=\"n\">Instanz</span>" +
          "<span class=\"h\">z. B. mastodon.social</span>" +
          text_field("instanz",
                     view.login ? view.login->instance : string_member(account, "instance")) +
          submit(view.login ? "Neu beginnen" : "Anmelden") + "</form>";
  if (!string_member(account, "token").empty()) {
    html +=
        "<h2>Abmelden</h2><p>Den Zugang bei der Instanz widerrufen und aus der Datei "
        "entfernen.</p>" +
        form_start(view, kLogoutAction) + submit("Abmelden") + "</form>";
  }
  return html;
}

// The body is inserted unchanged, so callers must have escaped any foreign text in it.
std::string page(std::string_view body) {
  return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>vandrell</title><style>" +
         std::string{kStyle} + "</style></head><body><h1>vandrell</h1>" + std::string{body} +
         "</body></html>\n";
}

bool is_code_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Invalid UTF-8 is repaired first. Going byte by byte is then sound, because the bytes of a
// multi-byte character are all above the ASCII range and cannot match a case. Both kinds of quote
// are replaced, so the result fits inside a quoted attribute as well as between tags.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : to_valid_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_page(const PageView& view) {
  std::string body = messages_part(view);
  // Without a readable account there are no values to fill the forms with, so the page ends after
  // the refusal and the state, with no form at all.
  if (!view.account) {
    body += "<div class=\"m\" id=\"abgelehnt\">" + html_escaped(view.refusal) + "</div>";
    return page(body + state_part(view));
  }
  body += state_part(view) + settings_part(view, *view.account) + login_part(view, *view.account);
  body += "<h2>Fertig</h2>" + form_start(view, kDoneAction) + submit("Fertig") + "</form>";
  return page(body);
}

std::string render_done_page() {
  return page("<p id=\"fertig\">Fertig. Diese Seite kann geschlossen werden.</p>");
}

// White space is dropped anywhere, not just at the ends, since a copied code may be broken across
// lines: "ab 12" followed by a line feed becomes "ab12". Input of nothing but spaces is therefore
// reported as no code.
Result<std::string> code_from_form(std::string_view entered) {
  std::string code;
  for (const char c : entered) {
    if (!is_code_space(c)) code += c;
  }
  if (code.empty()) return Error{"kein Code eingegeben"};
  if (code.size() > kCodeMax) return Error{"Code zu lang"};
  return code;
}

// Splits the tail at line feeds, drops the first piece unless the tail begins at the start of the
// file, and keeps the last `count`. With count 1 and from_start false, "x\nb\nc\n" splits into x,
// b and c; x goes as possibly cut, and c remains. A tail without any line feed, cut from a longer
// file, gives nothing.
std::vector<std::string> last_lines(std::string_view tail, bool from_start, std::size_t count) {
  // The final line feed ends the last line; left in place it would add an empty one after it.
  if (tail.ends_with('\n')) tail.remove_suffix(1);
  if (tail.empty() && !from_start) return {};
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t newline = tail.find('\n', start);
    // At the last piece newline is npos and the length becomes a huge number, which substr cuts
    // down to the end of the text.
    lines.emplace_back(tail.substr(start, newline - start));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  if (!from_start) lines.erase(lines.begin());  // it may be cut
  // An empty file, or one holding a single line feed, would otherwise count as one empty line and
  // keep state_part from showing "(kein Log)".
  if (lines.size() == 1 && lines[0].empty() && tail.empty()) return {};
  if (lines.size() > count)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace vandrell
