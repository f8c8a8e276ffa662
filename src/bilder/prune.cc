#include "bilder/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <tuple>
#include <vector>

#include "bilder/cache.h"

namespace vandrell {
namespace {

struct CachedFile {
  timespec modified{};
  std::uint64_t size = 0;
  std::filesystem::path path;
};

bool older(const CachedFile& a, const CachedFile& b) {
  return std::tie(a.modified.tv_sec, a.modified.tv_nsec) <
         std::tie(b.modified.tv_sec, b.modified.tv_nsec);
}

// The regular files of `dir` in listing order; symbolic links, directories
// and entries that cannot be examined are left out. A listing that breaks
// off yields what was read so far.
std::vector<CachedFile> regular_files(const std::filesystem::path& dir) {
  std::vector<CachedFile> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back({info.st_mtim, static_cast<std::uint64_t>(info.st_size), it->path()});
  }
  return files;
}

}  // namespace

void prune_directory(const std::filesystem::path& dir, std::uint64_t limit,
                     const RemoveFile& remove_file) {
  std::vector<CachedFile> files = regular_files(dir);
  std::uint64_t total = 0;
  for (const CachedFile& file : files) total += file.size;
  std::stable_sort(files.begin(), files.end(), older);
  for (const CachedFile& file : files) {
    if (total <= limit) break;
    if (remove_file(file.path)) total -= file.size;
  }
}

bool prune_cache() {
  if (cache_dir_is_link()) return false;
  try {
    prune_directory(cache_dir(), kCacheLimitBytes,
                    [](const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; });
  } catch (const std::exception&) {
    // Only a failed allocation gets here; the next cycle prunes again.
  }
  return true;
}

}  // namespace vandrell
