// Secrets in texts that leave the program: the account's token, the client
// secret and the login code must never reach a log line or a terminal,
// even when a server or a library repeats them in an error. Each secret
// of at least kShortestSecret bytes is replaced by "[geheim]" wherever it
// stands in any spelling: percent-encoded in whole or in part (as in a
// form body or a query, with either case of hex digits), with its "/"
// written "\/" (as JSON may), and in any letter case. Where a text was cut
// (at its end, or before the "…" of a cut) a remaining first part of
// kShortestSecret bytes or more is replaced too. Shorter values are left
// alone: they would hit ordinary words. Besides, the user-info of every
// URL ("socks5://user:password@host") becomes "[geheim]": a library's
// error may quote a proxy's address with its password.
//
// Besides the pure functions, the process keeps the secrets it has met
// (remember_secret), so that the last step before a line is logged or
// printed can hide them without every caller knowing them. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vandrell {

inline constexpr std::size_t kShortestSecret = 8;
inline constexpr std::string_view kHiddenSecret = "[geheim]";

// `text` with every spelling of each of `secrets`, and the user-info of
// every URL, replaced by "[geheim]".
std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets);

// Whether `text` holds any of `secrets` in any spelling (a cut first part
// counts, as for hide_secrets).
bool holds_secret(std::string_view text, const std::vector<std::string>& secrets);

// `error` with hide_secrets applied to each message of its chain, so that a
// message cut before its source keeps the rule for a cut end.
Error hide_secrets(const Error& error, const std::vector<std::string>& secrets);

// Adds `secret` (when long enough) to the process's secrets; the most
// recent few are kept.
void remember_secret(std::string_view secret);

// hide_secrets with the secrets remembered so far.
std::string hide_known_secrets(std::string_view text);
Error hide_known_secrets(const Error& error);

}  // namespace vandrell
