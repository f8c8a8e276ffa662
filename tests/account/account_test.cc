#include "account/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>

#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

// A marker save as the daemon makes it: under the lock, for a pass that
// began on `instance`.
Result<MarkerSave> save(const std::string& instance, const std::string& last_home,
                        const std::string& last_notification,
                        const std::function<void()>& before_rename = {}) {
  const Result<AccountLock> lock = lock_account(std::chrono::milliseconds(0));
  if (!lock) return lock.error();
  return save_markers(*lock, instance, last_home, last_notification, before_rename);
}

Status save_status(const std::string& instance, const std::string& last_home,
                   const std::string& last_notification) {
  const Result<MarkerSave> saved = save(instance, last_home, last_notification);
  if (!saved) return saved.error();
  return Ok{};
}

TEST(Paths, HomeNeedsAConfigDirectory) {
  TempHome home;
  EXPECT_EQ(home_dir(), home.path());
  EXPECT_EQ(account_path(), home.path() / ".config/vandrell/account.json");

  std::filesystem::remove(home.path() / ".config");
  EXPECT_EQ(home_dir(), "/home/user") << "no .config";
  write_text(home.path() / ".config", "a file, not a directory");
  EXPECT_EQ(home_dir(), "/home/user") << ".config is a file";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), "/home/user") << "empty HOME";
  ::unsetenv("HOME");
  EXPECT_EQ(config_dir(), "/home/user/.config/vandrell") << "no HOME";
}

TEST(Account, BadFilesReadAsDefaults) {
  TempHome home;
  const char* files[] = {"[1, 2]",
                         "null",
                         "",
                         "{\"instance\": \"x\"",
                         "\xff\xfe{}",
                         "{\"instance\": \"m\xe4stodon\"}",
                         "\xEF\xBB\xBF{\"token\": \"t\"}"};
  for (const char* text : files) {
    write_text(account_path(), text);
    const AccountFile account = load_account();
    EXPECT_EQ(account.object(), Json::object()) << text;
    EXPECT_FALSE(account.configured());
    EXPECT_TRUE(account.enabled() && account.home() && account.mentions() && account.images() &&
                account.avatars());
    EXPECT_EQ(account.interval(), 600);
  }
  // A directory where the file is expected reads as defaults too.
  std::filesystem::remove(account_path());
  std::filesystem::create_directories(account_path());
  EXPECT_EQ(load_account().object(), Json::object());
}

TEST(Account, MembersOfTheWrongTypeReadAsDefaults) {
  const AccountFile account = parse_account(R"({
    "instance": 5, "token": ["t"], "enabled": "false", "home": 0, "mentions": null,
    "images": false, "avatars": true, "last_home": 123, "last_notification": "n9"})");
  EXPECT_EQ(account.instance(), "");
  EXPECT_EQ(account.token(), "");
  EXPECT_TRUE(account.enabled()) << "a string with the word false reads as true";
  EXPECT_TRUE(account.home());
  EXPECT_TRUE(account.mentions());
  EXPECT_FALSE(account.images());
  EXPECT_TRUE(account.avatars());
  EXPECT_EQ(account.last_home(), "");
  EXPECT_EQ(account.last_notification(), "n9");
}

TEST(Account, IntervalRule) {
  const struct {
    const char* member;
    std::int64_t seconds;
  } cases[] = {
      {"", 600},
      {R"("interval": 30,)", 120},
      {R"("interval": 0,)", 120},
      {R"("interval": -5000,)", 120},
      {R"("interval": 121,)", 121},
      {R"("interval": 600.9,)", 600},
      {R"("interval": "900",)", 600},
      {R"("interval": null,)", 600},
      {R"("interval": 99999999999999999999999,)", std::numeric_limits<std::int64_t>::max()},
      {R"("interval": 18446744073709551615,)", std::numeric_limits<std::int64_t>::max()},
      {R"("interval": -1e30,)", 120},
  };
  for (const auto& c : cases) {
    const AccountFile account = parse_account(std::string("{") + c.member + R"("x": 1})");
    EXPECT_EQ(account.interval(), c.seconds) << c.member;
  }
}

TEST(Account, SaveKeepsEverythingSortsAndIndents) {
  TempHome home;
  write_text(account_path(),
             R"({"token":"geheim","zeta":{"b":[],"a":{}},"instance":"m.example","last_home":17,)"
             R"("Alpha":[1,2.5,"\u00e4\n"],"enabled":false,"big":12345678901234567890})");
  ::chmod(account_path().c_str(), 0644);
  const Result<MarkerSave> saved = save("m.example", "110", "220");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, MarkerSave::kSaved);

  EXPECT_EQ(read_text(account_path()), R"({
  "Alpha": [
    1,
    2.5,
    "ä\n"
  ],
  "big": 12345678901234567890,
  "enabled": false,
  "instance": "m.example",
  "last_home": "110",
  "last_notification": "220",
  "token": "geheim",
  "zeta": {
    "a": {},
    "b": []
  }
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(account_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.config() / "account.json.new"));
}

// The markers of a pass belong to the login it began with: a file that now
// holds another instance, or no token at all (logged out, or deleted),
// keeps what it has. The same instance with a new token keeps them valid.
TEST(Account, MarkersGoOnlyIntoTheLoginOfThePass) {
  const struct {
    const char* file;  // nullptr: no file
    MarkerSave outcome;
  } cases[] = {
      {nullptr, MarkerSave::kOtherLogin},
      {R"({"instance": "b.example", "token": "tb"})", MarkerSave::kOtherLogin},
      {R"({"instance": "a.example"})", MarkerSave::kOtherLogin},
      {R"({"instance": "a.example", "token": ""})", MarkerSave::kOtherLogin},
      {R"({"token": "ta"})", MarkerSave::kOtherLogin},
      {R"({"instance": "a.example", "token": "neu"})", MarkerSave::kSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file == nullptr ? "no file" : c.file);
    TempHome home;
    if (c.file != nullptr) write_text(account_path(), c.file);
    const Result<MarkerSave> saved = save("a.example", "1", "2");
    ASSERT_TRUE(saved.ok()) << error_chain(saved.error());
    EXPECT_EQ(*saved, c.outcome);
    if (c.outcome == MarkerSave::kOtherLogin) {
      EXPECT_EQ(c.file == nullptr ? "" : read_text(account_path()),
                c.file == nullptr ? "" : c.file);
      EXPECT_EQ(std::filesystem::exists(account_path()), c.file != nullptr);
    } else {
      EXPECT_EQ(load_account().last_home(), "1");
      EXPECT_EQ(load_account().token(), "neu");
    }
  }
}

TEST(Account, FailedSaveLeavesTheFileUntouched) {
  TempHome home;
  const std::string before = R"({"instance": "m.example", "token": "t"})";
  write_text(account_path(), before);
  // A directory in place of the temporary file makes creating it fail, even for root.
  std::filesystem::create_directories(home.config() / "account.json.new" / "x");
  const Status saved = save_status("m.example", "1", "2");
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("account.json.new"), std::string::npos);
  EXPECT_EQ(read_text(account_path()), before);
}

TEST(Account, FailedRenameLeavesTheFileUntouched) {
  TempHome home;
  // account.json is a non-empty directory: the rename onto it fails.
  std::filesystem::create_directories(account_path() / "keep");
  EXPECT_FALSE(save_status("m.example", "1", "2").ok());
  EXPECT_TRUE(std::filesystem::is_directory(account_path() / "keep"));
}

// Whatever stands at account.json, unless it is missing or reads as an
// object, is left exactly as it is: a save must never cost the token.
TEST(Account, SaveLeavesAnythingButAnObjectUntouched) {
  const std::string not_an_object =
      "account.json ist kein lesbares JSON-Objekt, bleibt unveraendert";
  const std::string big = R"({"instance": "m", "x": ")" + std::string(1024 * 1024, 'x') + "\"}";
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string files[] = {R"({"instance": "m.example", "tok)", "[1]", "null", deep, big, ""};
  for (const std::string& before : files) {
    TempHome home;
    write_text(account_path(), before);
    const Status saved = save_status("m", "1", "2");
    ASSERT_FALSE(saved.ok()) << before.substr(0, 40);
    EXPECT_EQ(saved.error().message(), not_an_object);
    EXPECT_EQ(read_text(account_path()), before) << before.substr(0, 40);
  }
  // Not a regular file: a FIFO must neither block nor be replaced, a
  // device neither be read nor replaced.
  TempHome home;
  std::filesystem::create_directories(home.config());
  ASSERT_EQ(::mkfifo(account_path().c_str(), 0600), 0);
  EXPECT_FALSE(load_account().configured());
  EXPECT_EQ(save_status("m", "1", "2").error().message(), not_an_object);
  EXPECT_TRUE(std::filesystem::is_fifo(account_path()));
  std::filesystem::remove(account_path());
  std::filesystem::create_symlink("/dev/zero", account_path());
  EXPECT_FALSE(load_account().configured());
  EXPECT_EQ(save_status("m", "1", "2").error().message(), not_an_object);
  EXPECT_TRUE(std::filesystem::is_symlink(account_path()));
}

// The temporary file never follows a link, and a stale one with other
// permissions is replaced, not reused.
TEST(Account, TheTemporaryFileIsAlwaysNew) {
  TempHome home;
  write_text(account_path(), R"({"instance": "m", "token": "t"})");
  write_text(home.path() / "victim", "keep");
  std::filesystem::create_symlink(home.path() / "victim", home.config() / "account.json.new");
  ASSERT_TRUE(save_status("m", "1", "2").ok());
  EXPECT_EQ(read_text(home.path() / "victim"), "keep");
  EXPECT_EQ(load_account().token(), "t");

  write_text(home.config() / "account.json.new", "stale");
  ::chmod((home.config() / "account.json.new").c_str(), 0644);
  ASSERT_TRUE(save_status("m", "3", "4").ok());
  struct stat status {};
  ASSERT_EQ(::stat(account_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.config() / "account.json.new"));
}

// The token stays readable to its owner alone, and writable by the next
// save, whatever the umask or a stale temporary file would give.
TEST(Account, TheSavedFileIsPrivateWhateverTheUmaskOrLeftovers) {
  const struct {
    mode_t umask;
    bool stale;  // a leftover account.json.new with mode 0644
  } cases[] = {{022, true}, {0277, false}, {0277, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " stale " << c.stale);
    TempHome home;
    write_text(account_path(), R"({"instance": "m", "token": "t"})");
    if (c.stale) {
      write_text(home.config() / "account.json.new", "stale");
      ::chmod((home.config() / "account.json.new").c_str(), 0644);
    }
    const mode_t before = ::umask(c.umask);
    const bool saved = save_status("m", "3", "4").ok();
    ::umask(before);
    ASSERT_TRUE(saved);
    struct stat status {};
    ASSERT_EQ(::stat(account_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(load_account().last_home(), "3");
  }
}

TEST(AccountChange, AMissingFileIsAnEmptyObject) {
  TempHome home;
  const Result<Json> object = load_account_for_change();
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(*object, Json::object());
  ASSERT_TRUE(change_account("account.json.konto", [](Json& o) { o["enabled"] = false; }).ok());
  EXPECT_EQ(read_text(account_path()), "{\n  \"enabled\": false\n}\n");
}

TEST(AccountChange, NothingIsWrittenOverWhatIsNotAnObject) {
  TempHome home;
  const struct {
    const char* text;  // nullptr: a directory
    const char* error;
  } cases[] = {
      {"{\"instance\": \"x\"", "ist kein JSON-Objekt: "},
      {"[1, 2]", "ist kein JSON-Objekt"},
      {"null", "ist kein JSON-Objekt"},
      {"\xff{}", "ist kein JSON-Objekt: "},
      {nullptr, "nicht lesbar: Is a directory"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(account_path());
    if (c.text != nullptr) {
      write_text(account_path(), c.text);
    } else {
      std::filesystem::create_directories(account_path());
    }
    const Status changed = change_account("account.json.konto", [](Json& o) { o["a"] = 1; });
    ASSERT_FALSE(changed.ok()) << c.error;
    EXPECT_EQ(error_chain(changed.error()).find(account_path().string() + " " + c.error), 0u)
        << error_chain(changed.error());
    if (c.text != nullptr) {
      EXPECT_EQ(read_text(account_path()), c.text);
    }
    EXPECT_EQ(c.text == nullptr, std::filesystem::is_directory(account_path()));
    EXPECT_FALSE(std::filesystem::exists(home.config() / "account.json.konto"));
  }
}

TEST(AccountChange, TooLargeAFileIsRefused) {
  TempHome home;
  write_text(account_path(), "{\"a\": \"" + std::string(1024 * 1024, 'x') + "\"}");
  const Result<Json> object = load_account_for_change();
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(error_chain(object.error()), account_path().string() + " nicht lesbar: zu gross");
}

TEST(AccountChange, AStaleTemporaryIsReplacedNeverWrittenThrough) {
  TempHome home;
  const std::filesystem::path victim = home.path() / "fremd";
  write_text(victim, "bleibt");
  std::filesystem::create_directories(home.config());
  std::filesystem::create_symlink(victim, home.config() / "account.json.konto");
  // The daemon's temporary of the same moment is not touched.
  write_text(home.config() / "account.json.new", "halb geschrieben");
  write_text(account_path(), R"({"token": "t"})");
  ::chmod(account_path().c_str(), 0644);

  ASSERT_TRUE(write_account(Json{{"token", "t"}, {"home", false}}, "account.json.konto").ok());
  EXPECT_EQ(read_text(victim), "bleibt");
  EXPECT_EQ(read_text(account_path()), "{\n  \"home\": false,\n  \"token\": \"t\"\n}\n");
  EXPECT_EQ(read_text(home.config() / "account.json.new"), "halb geschrieben");
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(home.config() / "account.json.konto")));
  struct stat st {};
  ASSERT_EQ(::stat(account_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AccountChange, AFailedWriteLeavesTheFileAndNoTemporary) {
  TempHome home;
  write_text(account_path(), R"({"token": "t"})");
  // A non-empty directory at the temporary name cannot be removed by unlink, even by root.
  std::filesystem::create_directories(home.config() / "account.json.konto" / "x");
  EXPECT_FALSE(write_account(Json{{"token", "u"}}, "account.json.konto").ok());
  EXPECT_EQ(read_text(account_path()), R"({"token": "t"})");
  std::filesystem::remove_all(home.config() / "account.json.konto");
  // account.json a non-empty directory: the rename fails and the temporary goes.
  std::filesystem::remove(account_path());
  std::filesystem::create_directories(account_path() / "keep");
  EXPECT_FALSE(write_account(Json{{"token", "u"}}, "account.json.konto").ok());
  EXPECT_TRUE(std::filesystem::is_directory(account_path() / "keep"));
  EXPECT_FALSE(std::filesystem::exists(home.config() / "account.json.konto"));
}

// A link at account.json (dotfiles kept as links) is followed for writing
// as for reading: the link stays and its target holds what was written,
// whether the settings program or the daemon writes, the link absolute,
// relative, one of a chain, or pointing at a file still to be made.
TEST(Account, ALinkIsFollowedForWritingAsForReading) {
  const struct {
    const char* name;
    std::function<void(const TempHome&)> link;
    std::string target;  // relative to home
  } cases[] = {
      {"absolute",
       [](const TempHome& home) {
         std::filesystem::create_symlink(home.path() / "dotfiles" / "konto.json", account_path());
       },
       "dotfiles/konto.json"},
      {"relative",
       [](const TempHome&) {
         std::filesystem::create_symlink("../../dotfiles/konto.json", account_path());
       },
       "dotfiles/konto.json"},
      {"chain",
       [](const TempHome& home) {
         std::filesystem::create_symlink("konto.json", home.path() / "dotfiles" / "zwischen");
         std::filesystem::create_symlink(home.path() / "dotfiles" / "zwischen", account_path());
       },
       "dotfiles/konto.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::filesystem::create_directories(home.config());
    std::filesystem::create_directories(home.path() / "dotfiles");
    write_text(home.path() / c.target, R"({"instance": "m.example", "token": "geheim-token"})");
    c.link(home);
    ASSERT_TRUE(load_account().configured());

    ASSERT_TRUE(save_status("m.example", "1", "2").ok());
    ASSERT_TRUE(change_account("account.json.konto", [](Json& o) { o.erase("token"); }).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(account_path()));
    EXPECT_EQ(read_text(home.path() / c.target),
              "{\n  \"instance\": \"m.example\",\n  \"last_home\": \"1\",\n"
              "  \"last_notification\": \"2\"\n}\n");
    struct stat status {};
    ASSERT_EQ(::stat((home.path() / c.target).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    for (const auto& dir : {home.config(), home.path() / "dotfiles"}) {
      EXPECT_FALSE(std::filesystem::exists(dir / "account.json.konto"));
      EXPECT_FALSE(std::filesystem::exists(dir / "account.json.new"));
    }
  }
  // A link to a file not made yet: the first write makes it.
  TempHome home;
  std::filesystem::create_directories(home.config());
  std::filesystem::create_symlink(home.path() / "dotfiles" / "neu.json", account_path());
  EXPECT_FALSE(load_account().configured());
  ASSERT_TRUE(change_account("account.json.konto", [](Json& o) { o["enabled"] = false; }).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(account_path()));
  EXPECT_EQ(read_text(home.path() / "dotfiles" / "neu.json"), "{\n  \"enabled\": false\n}\n");
}

// The settings program finds an unwritable place before it asks anything
// of an instance: the check makes and removes its temporary file there.
TEST(Account, TheWritableCheckMeetsWhatTheWriteWouldMeet) {
  TempHome home;
  ASSERT_TRUE(probe_account_writable("account.json.konto").ok());
  EXPECT_FALSE(std::filesystem::exists(home.config() / "account.json.konto"));
  // A directory at the temporary file's name, even for root.
  std::filesystem::create_directories(home.config() / "account.json.konto" / "x");
  const Status refused = probe_account_writable("account.json.konto");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            (home.config() / "account.json.konto").string() + " nicht anzulegen: Is a directory");
  // The check looks where a link at account.json leads.
  std::filesystem::remove_all(home.config() / "account.json.konto");
  std::filesystem::create_directories(home.path() / "dotfiles" / "account.json.konto" / "x");
  std::filesystem::create_symlink(home.path() / "dotfiles" / "konto.json", account_path());
  EXPECT_FALSE(probe_account_writable("account.json.konto").ok());
}

}  // namespace
}  // namespace vandrell
