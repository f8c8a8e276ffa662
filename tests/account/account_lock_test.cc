#include "account/account_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "account/account.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

std::filesystem::path lock_path() {
  return config_dir() / "account.json.lock";
}

// A second attempt (another open file, as in another process) fails while
// the first holds the lock, and succeeds once it is gone; the file stays.
TEST(AccountLock, OneHolderAtATime) {
  TempHome home;
  Result<std::optional<AccountLock>> first = try_lock_account();
  ASSERT_TRUE(first.ok()) << error_chain(first.error());
  ASSERT_TRUE(first->has_value());
  struct stat status {};
  ASSERT_EQ(::stat(lock_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const Result<std::optional<AccountLock>> second = try_lock_account();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  const auto started = std::chrono::steady_clock::now();
  const Result<AccountLock> waited = lock_account(std::chrono::milliseconds(120));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "Kontodatei gesperrt (5 s gewartet)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(120));

  first->reset();
  EXPECT_TRUE(lock_account(std::chrono::milliseconds(0)).ok());
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
}

// The settings program's change holds the lock from its read to its write:
// a writer that comes between them waits instead of undoing it.
TEST(AccountLock, AChangeHoldsTheLockFromReadToRename) {
  TempHome home;
  write_text(account_path(), R"({"instance": "m.example", "token": "t"})");
  bool busy_inside = false;
  const Status changed = change_account("account.json.konto", [&](Json& object) {
    const Result<std::optional<AccountLock>> other = try_lock_account();
    busy_inside = other.ok() && !other->has_value();
    object["interval"] = 300;
  });
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(busy_inside);
  EXPECT_TRUE(lock_account(std::chrono::milliseconds(0)).ok()) << "released after the write";
  EXPECT_EQ(load_account().interval(), 300);
}

// The lock file is never taken through a link, nor is anything else at its
// name: a directory there fails the change, the file unchanged.
TEST(AccountLock, NothingButAFileOfItsOwnIsTheLock) {
  TempHome home;
  write_text(account_path(), R"({"token": "t"})");
  write_text(home.path() / "fremd", "bleibt");
  std::filesystem::create_symlink(home.path() / "fremd", lock_path());
  const Status through_link = change_account("account.json.konto", [](Json& o) { o["a"] = 1; });
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(read_text(home.path() / "fremd"), "bleibt");
  std::filesystem::remove(lock_path());
  std::filesystem::create_directories(lock_path() / "x");
  EXPECT_FALSE(change_account("account.json.konto", [](Json& o) { o["a"] = 1; }).ok());
  EXPECT_EQ(read_text(account_path()), R"({"token": "t"})");
}

}  // namespace
}  // namespace vandrell
