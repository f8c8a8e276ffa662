// Where the settings page is found: its secret, its lock and the address
// kept in the lock. One page per user: the run that takes seite.lock (in
// the configuration directory) serves the page and writes its address
// there; a second run finds the lock held and reads the address back.
// The lock file is read and written only through these functions; any
// thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace vandrell {

// The bytes of the page's secret path and of its form token.
inline constexpr std::size_t kSecretBytes = 16;

// `bytes` random bytes from /dev/urandom as lower-case hex digits.
Result<std::string> random_hex(std::size_t bytes);

// The page's lock: held for the run, holding the address.
using PageLock = LockFile;

// seite.lock, taken when no other page holds it (`held` says which).
Result<PageLock> take_page_lock();

// Replaces what the lock holds with `address` and a line feed.
Status store_address(const PageLock& lock, const std::string& address);

// Empties the lock when the page ends.
void clear_address(const PageLock& lock);

// The address the running page stored, waiting up to 3 s while it may
// still be writing it; fails with "die Seite laeuft schon, ihre Adresse
// fehlt" when no valid address comes.
Result<std::string> stored_address(const PageLock& lock);

// "http://127.0.0.1:PORT/SECRET/" with a port and a secret of 32 lower-case
// hex digits: the only text a stored address may be.
bool valid_page_address(std::string_view address);

}  // namespace vandrell
