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

// Every written form of the secrets that are long enough, longest first,
// so that a form that contains another is replaced whole.
std::vector<std::string> forms_of(const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const std::string& secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    // A form body or a query carries it percent-encoded, with either
    // case of hex digits.
    for (std::string form : {secret, percent_encode(secret, HexCase::kUpper),
                             percent_encode(secret, HexCase::kLower)}) {
      if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
        forms.push_back(std::move(form));
      }
    }
  }
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

void replace_whole(std::string& text, const std::string& form) {
  for (std::size_t at = text.find(form); at != std::string::npos;
       at = text.find(form, at + kHiddenSecret.size())) {
    text.replace(at, form.size(), kHiddenSecret);
  }
}

// Replaces a first part of `form` (kShortestSecret bytes or more) that
// ends the text at `end`.
void replace_cut_part(std::string& text, std::size_t end, const std::string& form) {
  const std::size_t longest = std::min(end, form.size() - 1);
  for (std::size_t length = longest; length >= kShortestSecret; --length) {
    if (text.compare(end - length, length, form, 0, length) == 0) {
      text.replace(end - length, length, kHiddenSecret);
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
  std::string hidden{text};
  const std::vector<std::string> forms = forms_of(secrets);
  for (const std::string& form : forms) replace_whole(hidden, form);
  for (const std::string& form : forms) replace_cut_parts(hidden, form);
  return hidden;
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
