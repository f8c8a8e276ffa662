#include "bilder/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vandrell {
Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path) {
  Result<FileDescriptor> fd = create_fresh_file(path, 0666);
  if (!fd) return fd.error();
  return DownloadFile{std::move(*fd), path};
}

Status DownloadFile::write(std::string_view bytes) {
  return write_all(fd_.get(), bytes);
}

Status DownloadFile::finish(const std::filesystem::path& target) {
  if (!fd_.valid()) return os_error(EBADF);
  if (const int error_number = fd_.close(); error_number != 0) return os_error(error_number);
  if (std::rename(path_.c_str(), target.c_str()) != 0) return os_error(errno);
  return Ok{};
}

void DownloadFile::discard() {
  fd_.close();
  ::unlink(path_.c_str());
}

}  // namespace vandrell
