/*
 * Makes the page's random secrets and passes its address through the lock file, from the run that
 * holds the lock to one that finds it held. The holder writes a single line with store_address,
 * while stored_address polls until the content passes valid_page_address, so an empty or
 * half-written file counts as not ready yet.
 */
#include "konto/page_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/hex.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace vandrell {
namespace {

constexpr std::chrono::milliseconds kAddressWait{3000};

}  // namespace

Result<std::string> random_hex(std::size_t bytes) {
  const FileDescriptor fd{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
  if (!fd.valid()) return os_error("/dev/urandom", errno);
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // A read may be interrupted or return fewer bytes than asked, so it goes on until all are there;
  // end of file is reported as EIO. 16 bytes give 32 digits.
  while (got < bytes) {
    const ssize_t n = ::read(fd.get(), raw.data() + got, bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error("/dev/urandom", n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  return hex_bytes(raw);
}

Result<PageLock> take_page_lock() {
  return try_lock_file(config_dir(), "seite.lock");
}

Status store_address(const PageLock& lock, const std::string& address) {
  // Emptied first, so that a shorter address leaves no tail of a longer one behind it.
  if (::ftruncate(lock.fd.get(), 0) != 0) return os_error("seite.lock", errno);
  const std::string line = address + "\n";
  if (::pwrite(lock.fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    return os_error("seite.lock", errno);
  }
  return Ok{};
}

void clear_address(const PageLock& lock) {
  static_cast<void>(::ftruncate(lock.fd.get(), 0));
}

Result<std::string> stored_address(const PageLock& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kAddressWait;
  for (;;) {
    // The longest valid address has 17 + 5 + 1 + 33 = 56 characters, so it fits with its line
    // feed.
    char buffer[128];
    const ssize_t n = ::pread(lock.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno != EINTR) return os_error("seite.lock", errno);
    if (n > 0) {
      const std::string text =
          trim_white_space(std::string_view{buffer, static_cast<std::size_t>(n)});
      if (valid_page_address(text)) return text;
    }
    // Tested after the read, so the file is looked at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{"die Seite laeuft schon, ihre Adresse fehlt"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool valid_page_address(std::string_view address) {
  constexpr std::string_view kStart = "http://127.0.0.1:";
  if (!address.starts_with(kStart)) return false;
  address.remove_prefix(kStart.size());
  const std::size_t slash = address.find('/');
  if (slash == 0 || slash > 5 || slash == std::string_view::npos) return false;
  for (std::size_t i = 0; i < slash; ++i) {
    if (address[i] < '0' || address[i] > '9') return false;
  }
  address.remove_prefix(slash + 1);
  // With 16 secret bytes this is 33: 32 digits and the closing slash.
  if (address.size() != 2 * kSecretBytes + 1 || !address.ends_with('/')) return false;
  for (std::size_t i = 0; i + 1 < address.size(); ++i) {
    const char c = address[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vandrell
