// The file a picture download is written into: the ".teil" file beside the
// cached picture, created fresh (or truncated), written piece by piece and
// finally closed and renamed into place. Every operation blocks and is
// meant for the worker pool; one DownloadFile is used by one task at a
// time. Failures carry the operating system's error text.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.h"

namespace vandrell {

class DownloadFile {
 public:
  // Creates or truncates `path` for writing, mode 0666 less the umask.
  static Result<DownloadFile> create(const std::filesystem::path& path);

  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&& other) noexcept;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile();

  // Writes all of `bytes`.
  Status write(std::string_view bytes);

  // Closes the file (a pending write error surfaces here) and renames it
  // to `target`, replacing a file of that name.
  Status finish(const std::filesystem::path& target);

  // Closes the file and deletes it; failures are ignored.
  void discard();

  const std::filesystem::path& path() const { return path_; }

 private:
  DownloadFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int close_fd();

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vandrell
