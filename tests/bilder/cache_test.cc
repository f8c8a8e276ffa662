#include "bilder/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "bilder/prune.h"
#include "daemon/log.h"
#include "support/run_loop.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_loop;
using testing::TempHome;
using testing::write_text;

struct NameCase {
  std::string url;
  std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.url);
}

class CacheFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CacheFileName, HashesTheWholeUrlAndChoosesTheExtensionBeforeTheQuery) {
  EXPECT_EQ(cache_file_name(GetParam().url), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFileName,
    ::testing::Values(NameCase{"", "cbf29ce484222325.jpg"}, NameCase{"baa", "0039231913392937.jpg"},
                      NameCase{"https://files.example/a/b.PNG?name=x.gif", "07ca967317cd03fc.png"},
                      NameCase{"https://files.example/a/b.png?name=y", "c4a38144c6a7d37b.png"},
                      NameCase{"https://files.example/p.jpeg", "7c226629051798f6.jpeg"},
                      NameCase{"https://files.example/p", "8f4b84e8d3f85466.jpg"},
                      NameCase{"https://files.example/p.png#top", "0703b2efdd157b97.jpg"},
                      NameCase{"https://files.example/p?f=x.png", "c6f33db157e264e3.jpg"},
                      NameCase{"https://files.example/anim.GIF", "adcc5cf520d5c22f.gif"},
                      NameCase{"https://files.example/pic.webp", "46c218b16f0d3dfe.webp"},
                      NameCase{"https://files.example/\xc3\xbc\xff.PNG", "133a7bf370fcda0f.png"}));

TEST(CacheDir, LiesUnderTheHomeDirectory) {
  TempHome home;
  EXPECT_EQ(cache_dir(), home.path() / ".cache" / "vandrell");
  EXPECT_FALSE(fs::exists(cache_dir()));
}

// A cache under a temporary HOME and a budget whose client must never be
// used: every case here stays off the network.
class OfflineCache : public ::testing::Test {
 protected:
  std::string cached(const std::string& url) { return run_loop(loop, cached_image(url, budget)); }

  fs::path seed(const std::string& url, const std::string& bytes) {
    const fs::path path = cache_dir() / cache_file_name(url);
    write_text(path, bytes);
    return path;
  }

  TempHome home;
  asio::io_context loop;
  ImageBudget budget{HttpsClient{nullptr}, 0, nullptr};
};

void set_mtime(const fs::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info;
}

TEST_F(OfflineCache, ReuseRenewsTimesAndSpendsNothing) {
  const std::string url = "https://files.example/avatar.png";
  const fs::path path = seed(url, "picture");
  set_mtime(path, 1000);
  for (const std::uint32_t remaining : {0u, 3u}) {
    budget.remaining = remaining;
    EXPECT_EQ(cached(url), path.string());
    EXPECT_EQ(budget.remaining, remaining);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    EXPECT_GE(stat_of(path).st_mtime, now - 60);
    EXPECT_GE(stat_of(path).st_atime, now - 60);
    EXPECT_EQ(read_text(path), "picture");
    set_mtime(path, 1000);
  }
}

TEST_F(OfflineCache, ReuseFollowsSymbolicLinks) {
  const std::string url = "https://files.example/linked.gif";
  write_text(home.path() / "elsewhere.gif", "gif");
  fs::create_directories(cache_dir());
  fs::create_symlink(home.path() / "elsewhere.gif", cache_dir() / cache_file_name(url));
  EXPECT_EQ(cached(url), (cache_dir() / cache_file_name(url)).string());
}

TEST_F(OfflineCache, EmptyUrlOrSpentBudgetGivesNoPictureAndNoTrace) {
  budget.remaining = 1;
  EXPECT_EQ(cached(""), "");
  EXPECT_EQ(budget.remaining, 1u);
  budget.remaining = 0;
  EXPECT_EQ(cached("https://files.example/uncached.png"), "");
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_FALSE(fs::exists(cache_dir()));
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(OfflineCache, CacheDirectoryThatCannotBeCreatedSpendsTheUnitSilently) {
  write_text(home.path() / ".cache", "a file where the directory belongs");
  budget.remaining = 2;
  EXPECT_EQ(cached("https://files.example/a.png"), "");
  EXPECT_EQ(budget.remaining, 1u);
  EXPECT_FALSE(fs::exists(log_path()));
}

// Regular files of `size` bytes (sparse, so that megabytes cost nothing)
// with modification times 1000, 2000, ... in the order given.
class Prune : public ::testing::Test {
 protected:
  fs::path add(const std::string& name, std::uint64_t size, std::time_t mtime) {
    const fs::path path = cache_dir() / name;
    write_text(path, "");
    fs::resize_file(path, size);
    set_mtime(path, mtime);
    return path;
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(cache_dir())) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  static constexpr std::uint64_t kMiB = 1048576;
  TempHome home;
};

TEST_F(Prune, SevenMebibytesLoseTheOldestFile) {
  for (int i = 0; i < 7; ++i) add("f" + std::to_string(i), kMiB, 7000 - 1000 * i);
  prune_cache();
  EXPECT_EQ(names(), (std::set<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
}

TEST_F(Prune, ExactlySixMebibytesAreKept) {
  add("big", kCacheLimitBytes - 1, 1000);
  add("byte.teil", 1, 2000);
  prune_cache();
  EXPECT_EQ(names().size(), 2u);
  add("one.more", 1, 3000);
  prune_cache();
  EXPECT_EQ(names(), (std::set<std::string>{"byte.teil", "one.more"}));
}

TEST_F(Prune, EqualTimesGoInListingOrder) {
  for (int i = 0; i < 8; ++i) add("f" + std::to_string(i), kMiB, 5000);
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(cache_dir())) {
    listing.push_back(entry.path().filename().string());
  }
  prune_cache();
  const std::set<std::string> expected(listing.begin() + 2, listing.end());
  EXPECT_EQ(names(), expected);
}

TEST_F(Prune, OnlyRegularFilesCountAndGo) {
  for (int i = 0; i < 6; ++i) add("f" + std::to_string(i), kMiB, 2000 + i);
  fs::create_directories(cache_dir() / "sub");
  add("sub/inner", 2 * kMiB, 1);
  const fs::path outside = home.path() / "outside";
  write_text(outside, "");
  fs::resize_file(outside, 2 * kMiB);
  fs::create_symlink(outside, cache_dir() / "link");
  fs::create_symlink(home.path() / "missing", cache_dir() / "dangling");
  ASSERT_EQ(::mkfifo((cache_dir() / "fifo").c_str(), 0600), 0);
  prune_cache();
  EXPECT_EQ(names().size(), 10u);
  EXPECT_TRUE(fs::exists(cache_dir() / "sub" / "inner"));
}

TEST_F(Prune, UndeletableFileKeepsCountingAndTheNextOldestGo) {
  for (int i = 0; i < 8; ++i) add("f" + std::to_string(i), kMiB, 1000 + i);
  std::vector<std::string> tried;
  prune_directory(cache_dir(), kCacheLimitBytes, [&](const fs::path& path) {
    tried.push_back(path.filename().string());
    return path.filename() != "f0" && fs::remove(path);
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_EQ(names(), (std::set<std::string>{"f0", "f3", "f4", "f5", "f6", "f7"}));
}

TEST_F(Prune, MissingDirectoryIsNoFailure) {
  prune_cache();
  EXPECT_FALSE(fs::exists(cache_dir()));
}

}  // namespace
}  // namespace vandrell
