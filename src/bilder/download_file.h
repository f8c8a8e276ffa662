// The file a picture download is written into: the ".teil" file beside the
// cached picture, created fresh, written piece by piece and
// finally closed and renamed into place. Every operation blocks and is
// meant for the worker pool (run_file_task); one DownloadFile is used by
// one task at a time. Failures carry the operating system's error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/error.h"
#include "base/file.h"
#include "base/runtime.h"

namespace vandrell {

class DownloadFile {
 public:
  // Creates `path` afresh for writing (a stale one is removed, a link is
  // never followed), mode 0666 less the umask.
  static Result<DownloadFile> create(const std::filesystem::path& path);

  // Writes all of `bytes`.
  Status write(std::string_view bytes);

  // Closes the file (a pending write error surfaces here) and renames it
  // to `target`, replacing a file of that name.
  Status finish(const std::filesystem::path& target);

  // Closes the file and deletes it; failures are ignored.
  void discard();

  const std::filesystem::path& path() const { return path_; }

 private:
  DownloadFile(FileDescriptor fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  FileDescriptor fd_;
  std::filesystem::path path_;
};

// Runs one blocking file task on `workers` and resumes the caller on its
// own executor; without a pool the task runs inline. A task that throws
// yields the error "background task failed". R converts from Error.
template <class F>
auto run_file_task(asio::thread_pool* workers, F work) -> asio::awaitable<decltype(work())> {
  using R = decltype(work());
  std::optional<R> result;
  try {
    if (workers == nullptr) {
      result.emplace(work());
    } else {
      result = co_await run_blocking(
          *workers, [w = std::move(work)]() mutable -> std::optional<R> { return w(); });
    }
  } catch (...) {
    result.reset();
  }
  if (!result) co_return Error{"background task failed"};
  co_return std::move(*result);
}

}  // namespace vandrell
