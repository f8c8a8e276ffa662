#include "base/secrets.h"

#include <algorithm>
#include <mutex>

#include "base/hex.h"

namespace vandrell {
namespace {

// A run covers the token, the client secret and the code of a login or
// two; older ones are long out of use.
constexpr std::size_t kRememberedSecrets = 16;
// The mark of a cut text (base/bounded_text.h).
constexpr std::string_view kCutMark = "\xE2\x80\xA6";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  return out;
}

// One byte of a text as secrets are looked for in it: a percent escape
// decoded, JSON's "\/" read as "/", a letter in lower case; `size` is how
// many bytes of the text it takes.
struct Folded {
  char byte;
  std::size_t size;
};

Folded folded_at(std::string_view text, std::size_t at) {
  if (const int escaped = percent_escape_at(text, at); escaped >= 0) {
    return {lower(static_cast<char>(escaped)), 3};
  }
  if (text.substr(at, 2) == "\\/") return {'/', 2};
  return {lower(text[at]), 1};
}

std::string folded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Folded next = folded_at(text, at);
    out += next.byte;
    at += next.size;
  }
  return out;
}

// How many first bytes of `form` the text from `at` folds to, reading no
// further than `end`, and where that reading stopped.
struct Match {
  std::size_t count;
  std::size_t end;
};

Match folded_match(std::string_view text, std::size_t at, std::size_t end, std::string_view form) {
  std::size_t count = 0;
  while (count < form.size() && at < end) {
    const Folded next = folded_at(text, at);
    if (next.byte != form[count] || at + next.size > end) break;
    at += next.size;
    ++count;
  }
  return {count, at};
}

// What is looked for of the secrets that are long enough, longest first,
// so that one that contains another is replaced whole: each in lower
// case (what its percent-encoding folds to) and folded itself (what it
// folds to where it stands as it is, should it hold a "%").
std::vector<std::string> forms_of(const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const std::string& secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    for (std::string form : {lower(secret), folded(secret)}) {
      if (form.size() >= kShortestSecret &&
          std::find(forms.begin(), forms.end(), form) == forms.end()) {
        forms.push_back(std::move(form));
      }
    }
  }
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

// Matches start only where a folded byte starts, never inside an escape.
void replace_whole(std::string& text, const std::string& form) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Match match = folded_match(text, at, text.size(), form);
    if (match.count == form.size()) {
      out += kHiddenSecret;
      at = match.end;
      continue;
    }
    const std::size_t size = folded_at(text, at).size;
    out.append(text, at, size);
    at += size;
  }
  text = std::move(out);
}

// Where the bytes before a cut at `cut` that may be the first part of an
// escape ("%", "%2" or "\") begin; `cut` when there are none.
std::size_t before_cut_escape(std::string_view text, std::size_t cut) {
  if (cut >= 1 && (text[cut - 1] == '%' || text[cut - 1] == '\\')) return cut - 1;
  if (cut >= 2 && text[cut - 2] == '%' && hex_digit_value(text[cut - 1]) >= 0) return cut - 2;
  return cut;
}

// Replaces a first part of `form` (kShortestSecret bytes or more, not
// all of it) that ends the text at `cut`, with what is left there of an
// escape. The longest such part starts at the first place that fits.
void replace_cut_part(std::string& text, std::size_t cut, const std::string& form) {
  const std::size_t end = before_cut_escape(text, cut);
  // A folded byte takes at most 3 bytes of the text.
  const std::size_t reach = 3 * form.size();
  for (std::size_t at = 0; at < end; at += folded_at(text, at).size) {
    if (end - at > reach) continue;
    const Match match = folded_match(text, at, end, form);
    if (match.end == end && match.count >= kShortestSecret && match.count < form.size()) {
      text.replace(at, cut - at, kHiddenSecret);
      return;
    }
  }
}

// The places where a text may have been cut: its end and before each "…".
void replace_cut_parts(std::string& text, const std::string& form) {
  replace_cut_part(text, text.size(), form);
  for (std::size_t at = text.rfind(kCutMark); at != std::string::npos && at > 0;
       at = text.rfind(kCutMark, at - 1)) {
    replace_cut_part(text, at, form);
  }
}

std::string hide_spellings(std::string_view text, const std::vector<std::string>& secrets) {
  std::string hidden{text};
  const std::vector<std::string> forms = forms_of(secrets);
  for (const std::string& form : forms) replace_whole(hidden, form);
  for (const std::string& form : forms) replace_cut_parts(hidden, form);
  return hidden;
}

// Where the authority of the next URL at or after `from` begins: after
// "://", or after ":\/\/" as JSON may write it.
std::size_t next_authority(std::string_view text, std::size_t from) {
  const std::size_t plain = text.find("://", from);
  const std::size_t json = text.find(":\\/\\/", from);
  if (plain == std::string_view::npos && json == std::string_view::npos) return json;
  return plain < json ? plain + 3 : json + 5;
}

// The user-info of every URL: what stands before the last "@" of the
// authority, which ends at the path, query or fragment, or where the URL
// ends.
void hide_user_info(std::string& text) {
  constexpr std::string_view kAuthorityEnd = "/\\?#\"'<>` \t\r\n";
  for (std::size_t start = next_authority(text, 0); start != std::string::npos;
       start = next_authority(text, start)) {
    const std::size_t end = std::min(text.find_first_of(kAuthorityEnd, start), text.size());
    const std::size_t at = text.rfind('@', end == start ? start : end - 1);
    if (at == std::string::npos || at <= start || at >= end) continue;
    text.replace(start, at - start, kHiddenSecret);
    start += kHiddenSecret.size();
  }
}

std::mutex& known_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& known() {
  static std::vector<std::string> secrets;
  return secrets;
}

std::vector<std::string> known_copy() {
  const std::lock_guard<std::mutex> guard(known_mutex());
  return known();
}

}  // namespace

std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string hidden = hide_spellings(text, secrets);
  hide_user_info(hidden);
  return hidden;
}

bool holds_secret(std::string_view text, const std::vector<std::string>& secrets) {
  return hide_spellings(text, secrets) != text;
}

Error hide_secrets(const Error& error, const std::vector<std::string>& secrets) {
  const std::string message = hide_secrets(error.message(), secrets);
  if (error.source() == nullptr) return Error{message};
  return Error{message, hide_secrets(*error.source(), secrets)};
}

void remember_secret(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  const std::lock_guard<std::mutex> guard(known_mutex());
  std::vector<std::string>& secrets = known();
  const auto found = std::find(secrets.begin(), secrets.end(), secret);
  if (found != secrets.end()) secrets.erase(found);
  secrets.emplace_back(secret);
  if (secrets.size() > kRememberedSecrets) secrets.erase(secrets.begin());
}

std::string hide_known_secrets(std::string_view text) {
  return hide_secrets(text, known_copy());
}

Error hide_known_secrets(const Error& error) {
  return hide_secrets(error, known_copy());
}

}  // namespace vandrell
