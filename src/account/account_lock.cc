#include "account/account_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/paths.h"

namespace vandrell {

Result<std::optional<AccountLock>> try_lock_account() {
  const std::filesystem::path dir = config_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{dir.string() + " nicht anzulegen: " + ec.message()};
  const std::filesystem::path path = dir / "account.json.lock";
  FileDescriptor fd{
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
  if (!fd.valid()) return os_error(path.string() + " nicht zu oeffnen", errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return os_error(path.string() + " nicht zu oeffnen", errno);
  if (!S_ISREG(status.st_mode))
    return Error{path.string() + " nicht zu oeffnen: keine gewoehnliche Datei"};
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      return std::optional<AccountLock>{AccountLock{std::move(fd)}};
    }
    if (errno == EWOULDBLOCK) return std::optional<AccountLock>{};
    if (errno != EINTR) return os_error(path.string() + " nicht zu sperren", errno);
  }
}

Result<AccountLock> lock_account(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Result<std::optional<AccountLock>> attempt = try_lock_account();
    if (!attempt) return attempt.error();
    if (*attempt) return std::move(**attempt);
    if (std::chrono::steady_clock::now() >= deadline) return Error{kLockBusy};
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace vandrell
