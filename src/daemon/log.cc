#include "daemon/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <string>
#include <system_error>

#include "account/account.h"
#include "base/bounded_text.h"
#include "base/clock.h"
#include "base/file.h"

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

// The line for `message`: one line whatever the message holds, at most
// kLogLineMax bytes. Only a prefix a little longer than the room is
// escaped, which is enough to know that the message must be cut.
std::string log_line(std::string_view message) {
  std::string line = local_clock_time();
  line += ' ';
  const std::size_t room = kLogLineMax - line.size() - 1;
  line += cut_to_bytes(escape_controls(message.substr(0, room + 8)), room);
  line += '\n';
  return line;
}

void write_log_to(const std::filesystem::path& path, std::string_view message) {
  try {
    const std::string line = log_line(message);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    rotate_if_large(path);
    append_line(path, line);
  } catch (const std::exception&) {
    // Logging never fails: without memory for the line, the line is lost.
  }
}

}  // namespace vandrell
