#include "daemon/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "base/clock.h"
#include "base/file.h"
#include "daemon/account.h"

namespace vandrell {
namespace {

void rotate_if_large(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= kLogRotateAbove) return;
  std::filesystem::rename(path, std::filesystem::path(path).concat(".1"), ec);
}

// A line that cannot be written is lost: there is nowhere to report it.
// A link or a FIFO in the log's place loses it too; neither may redirect
// the daemon's writes or block it.
void append_line(const std::filesystem::path& path, const std::string& line) {
  const FileDescriptor fd{::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666)};
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  static_cast<void>(write_all(fd.get(), line));
}

}  // namespace

std::filesystem::path log_path() {
  return config_dir() / "vandrelld.log";
}

void write_log(std::string_view message) {
  write_log_to(log_path(), message);
}

void write_log_to(const std::filesystem::path& path, std::string_view message) {
  std::string line = local_clock_time();
  line += ' ';
  line += message;
  line += '\n';
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  rotate_if_large(path);
  append_line(path, line);
}

}  // namespace vandrell
