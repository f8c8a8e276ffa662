#include "bilder/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"
#include "bilder/download_file.h"

namespace vandrell {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;

constexpr std::array<std::string_view, 5> kExtensions = {".png", ".jpg", ".jpeg", ".gif", ".webp"};

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::string_view picture_extension(std::string_view url) {
  const std::string base = lower(url.substr(0, url.find('?')));
  for (const std::string_view extension : kExtensions) {
    if (base.ends_with(extension)) return extension;
  }
  return ".jpg";
}

std::string path_text(const std::filesystem::path& path) {
  return to_valid_utf8(path.native());
}

// A cached picture is reused when its metadata can be read. Its times are
// renewed so that pruning sees it as recently used; a failed renewal does
// not stop the reuse. O_NONBLOCK keeps a stray FIFO from blocking the loop.
bool reuse_cached(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::futimens(fd, nullptr);
    ::close(fd);
  }
  return true;
}

// Writes the body into the ".teil" file piece by piece, never more than
// kMaxPictureBytes, and renames it into place once the body has ended.
asio::awaitable<Status> store_body(HttpResponse& response, const std::filesystem::path& target,
                                   asio::thread_pool* workers) {
  const auto part = std::filesystem::path(target).replace_extension("teil");
  auto created = co_await run_file_task(workers, [&part] { return DownloadFile::create(part); });
  if (!created) co_return created.error();
  DownloadFile& file = *created;
  std::uint64_t total = 0;
  for (;;) {
    auto piece = co_await response.next_piece();
    if (!piece) co_return piece.error();
    if (!piece->has_value()) break;
    const std::string& bytes = **piece;
    total += bytes.size();
    if (total > kMaxPictureBytes) {
      // The deletion may fail; the picture is refused either way.
      static_cast<void>(co_await run_file_task(workers, [&file]() -> Status {
        file.discard();
        return Ok{};
      }));
      co_return Error{"zu gross"};
    }
    auto written = co_await run_file_task(workers, [&file, &bytes] { return file.write(bytes); });
    if (!written) co_return written.error();
  }
  co_return co_await run_file_task(workers, [&file, &target] { return file.finish(target); });
}

asio::awaitable<Status> download(const std::string& url, const std::filesystem::path& target,
                                 ImageBudget& budget) {
  // No Authorization: the account's token never goes to picture hosts.
  // Named values only: the g++ 12 coroutine rule in base/runtime.h.
  HttpRequest request{url, std::nullopt, kMaxPictureBytes};
  auto sent = co_await budget.client.send(std::move(request));
  if (!sent) co_return sent.error();
  HttpResponse& response = *sent;
  const long status = response.status();
  if (status >= 400 && status <= 599) co_return status_error(status, response.url());
  if (const auto length = response.content_length(); length && *length > kMaxPictureBytes) {
    co_return Error{std::to_string(*length) + " Bytes, zu gross"};
  }
  co_return co_await store_body(response, target, budget.workers);
}

}  // namespace

bool cache_dir_is_link() {
  struct stat info {};
  return ::lstat(cache_dir().c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string cache_file_name(std::string_view url) {
  std::string name = hex_number(fnv1a64(url), 16);
  name += picture_extension(url);
  return name;
}

asio::awaitable<std::string> cached_image(std::string url, ImageBudget& budget) {
  if (url.empty() || cache_dir_is_link()) co_return std::string{};
  const std::filesystem::path dir = cache_dir();
  const std::filesystem::path target = dir / cache_file_name(url);
  if (reuse_cached(target)) co_return path_text(target);
  if (budget.remaining == 0) co_return std::string{};
  --budget.remaining;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) co_return std::string{};
  const Status stored = co_await download(url, target, budget);
  if (!stored) {
    if (budget.log != nullptr) budget.log("Bild: " + error_chain(stored.error()));
    co_return std::string{};
  }
  co_return path_text(target);
}

}  // namespace vandrell
