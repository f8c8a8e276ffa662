// The daemon's side of the account lock: its wait on the loop, and what a
// pass saves when the file is locked or holds another login meanwhile.
#include "daemon/account_lock_wait.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon/login_state.h"
#include "support/poll_fixture.h"
#include "support/process.h"
#include "support/run_loop.h"

namespace vandrell {
namespace {

using testing::PollLoopTest;
using testing::read_text;
using testing::status;
using testing::TempHome;
using testing::write_text;

// The settings program is paused between its read and its rename, holding
// the lock. The daemon's save meanwhile waits on the loop's timer (the
// loop goes on serving others), takes the lock once the change is written,
// and re-reads: both changes stay.
TEST(AccountLockWait, TheLoopGoesOnWhileTheDaemonWaits) {
  TempHome home;
  write_text(account_path(), R"({"instance": "m.example", "token": "t"})");
  asio::io_context loop;
  std::optional<Result<AccountLock>> locked;
  int ticks = 0;
  const auto ticking = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(loop);
    while (!locked) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
      ++ticks;
    }
    co_return ticks;
  };
  std::optional<int> ticked;
  const Status changed = change_account("account.json.konto", [&](Json& object) {
    testing::start_in_background(loop, lock_account_on_loop(), locked);
    testing::start_in_background(loop, ticking(), ticked);
    loop.run_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked.has_value()) << "the daemon waits while the change is open";
    EXPECT_GE(ticks, 5) << "and the loop is not blocked by the wait";
    object["interval"] = 300;
  });
  ASSERT_TRUE(changed.ok());
  loop.restart();
  loop.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(locked.has_value());
  ASSERT_TRUE(locked->ok()) << error_chain(locked->error());
  const Result<MarkerSave> saved = save_markers(**locked, "m.example", "7", "8");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, MarkerSave::kSaved);
  EXPECT_EQ(load_account().interval(), 300);
  EXPECT_EQ(load_account().last_home(), "7");
}

// Held for the whole wait: the wait ends with the text, the loop free.
// gepostet.json is written under the same lock.
TEST(AccountLockWait, AHeldLockEndsTheWaitWithItsText) {
  TempHome home;
  Result<std::optional<AccountLock>> held = try_lock_account();
  ASSERT_TRUE(held.ok() && held->has_value());
  asio::io_context loop;
  const Result<AccountLock> waited =
      testing::run_loop(loop, lock_account_on_loop(std::chrono::milliseconds(120)));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "Kontodatei gesperrt (5 s gewartet)");

  write_text(account_path(), R"({"instance": "m.example", "token": "t"})");
  LoginState state;
  state.instance = "m.example";
  state.kept.instance = "m.example";
  state.markers.last_home = "105";
  mark_handled(state.kept.home, "105");
  remember(state.kept.home.posted, PostedItem{5, "105"});
  const Status refused =
      testing::run_loop(loop, save_login_state(state, std::chrono::milliseconds(120)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Kontodatei gesperrt (5 s gewartet)");
  EXPECT_FALSE(std::filesystem::exists(home.config() / "gepostet.json"));
  EXPECT_TRUE(unsaved(state));
  held->reset();
  ASSERT_TRUE(testing::run_loop(loop, save_login_state(state, std::chrono::milliseconds(0))).ok());
  EXPECT_EQ(load_state("m.example").state.home, state.kept.home);
  EXPECT_EQ(load_account().last_home(), "105");
  EXPECT_FALSE(unsaved(state));
}

// A pass that ends while the lock stays with another writer saves nothing
// and says so.
TEST_F(PollLoopTest, ALockedFileIsLoggedAndLeftAlone) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  lock_wait_ = std::chrono::milliseconds(120);
  Result<std::optional<AccountLock>> held = try_lock_account();
  ASSERT_TRUE(held.ok() && held->has_value());
  run_loop(1);
  EXPECT_EQ(log_lines().front(), "Marken nicht gesichert: Kontodatei gesperrt (5 s gewartet)");
  EXPECT_EQ(account().last_home(), "");
}

// The settings program comes while the daemon is between its read and its
// rename: it waits for the lock, and after 5 s says that it could not
// write, instead of writing a change that the daemon's rename would undo.
TEST_F(PollLoopTest, TheSettingsProgramCannotComeBetweenReadAndRename) {
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  testing::ProcessResult konto;
  in_save_ = [&konto] {
    konto = testing::run_process({testing::konto_path(), "setzen", "interval", "300"});
  };
  run_loop(1);
  EXPECT_EQ(konto.out, "setzen: Kontodatei gesperrt (5 s gewartet)\n");
  EXPECT_EQ(konto.status, 1);
  EXPECT_EQ(account().last_home(), "9");
  // Afterwards the lock is free again.
  EXPECT_EQ(testing::run_process({testing::konto_path(), "setzen", "interval", "300"}).status, 0);
  EXPECT_EQ(account().interval(), 300);
  EXPECT_EQ(account().last_home(), "9");
}

// The markers of a pass belong to the login it began with: another login
// written meanwhile (another instance, or a logout) keeps what it has; a
// new token on the same instance keeps them valid.
TEST_F(PollLoopTest, MarkersOfAPassStayOutOfAnotherLogin) {
  const struct {
    const char* name;
    std::function<Json(const std::string& instance)> login;
    bool saved;
  } cases[] = {
      {"another instance",
       [](const std::string&) {
         return Json{{"instance", "b.example"}, {"token", "tb"}};
       },
       false},
      {"logged out",
       [](const std::string& instance) {
         return Json{{"instance", instance}};
       },
       false},
      {"new token",
       [](const std::string& instance) {
         return Json{{"instance", instance}, {"token", "neu"}};
       },
       true},
  };
  auto standin = bus_.start_standin();
  serve_home(Json::array({status("9", "a")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_account();
    const Json login = c.login(server_->instance());
    in_cycle_ = [this, login] { write_text(home_.config() / "account.json", login.dump()); };
    sleeps_.clear();
    run_loop(1);
    const Json after = load_account().object();
    EXPECT_EQ(after["instance"], login["instance"]);
    EXPECT_EQ(after.contains("last_home"), c.saved) << after;
    EXPECT_EQ(string_member(after, "token"), string_member(login, "token"));
  }
}

}  // namespace
}  // namespace vandrell
