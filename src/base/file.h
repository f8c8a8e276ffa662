// The one file helper: an owned descriptor, reading and writing whole
// buffers (retrying after EINTR), and errno as an Error carrying the
// system's text ("No such file or directory", "Is a directory", ...),
// with or without the caller's own prefix. Blocking; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrell {

// Owns one file descriptor and closes it on destruction. Move-only.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now; 0, or the errno of a failed close (a late write error).
  // Linux releases the descriptor even then, so it is never retried.
  int close();

 private:
  int fd_;
};

// The system's text for `error_number`.
Error os_error(int error_number);
// "what: " and the system's text for `error_number`.
Error os_error(const std::string& what, int error_number);

// Everything `fd` yields up to its end; fails with the system's text, or
// with "zu gross" once more than `limit` bytes have come.
Result<std::string> read_all(int fd, std::size_t limit = std::string::npos);

// All of `bytes`; a write that makes no progress fails as ENOSPC.
Status write_all(int fd, std::string_view bytes);

// The whole of a small file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vandrell
