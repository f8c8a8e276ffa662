#include "bilder/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace vandrell {
namespace {

Error os_error(int error_number) {
  return Error{std::system_category().message(error_number)};
}

}  // namespace

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return DownloadFile{fd, path};
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DownloadFile::~DownloadFile() {
  close_fd();
}

int DownloadFile::close_fd() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

Status DownloadFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return os_error(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

Status DownloadFile::finish(const std::filesystem::path& target) {
  if (fd_ < 0) return os_error(EBADF);
  if (const int error_number = close_fd(); error_number != 0) return os_error(error_number);
  if (std::rename(path_.c_str(), target.c_str()) != 0) return os_error(errno);
  return Ok{};
}

void DownloadFile::discard() {
  close_fd();
  ::unlink(path_.c_str());
}

}  // namespace vandrell
