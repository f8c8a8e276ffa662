#include "daemon/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "base/bounded_text.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/paths.h"
#include "base/secrets.h"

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
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600)};
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  static_cast<void>(write_all(fd.get(), line));
}

}  // namespace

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
  const std::string hidden = hide_known_secrets(message.substr(0, room + 64));
  line += cut_to_bytes(escape_controls(std::string_view{hidden}.substr(0, room + 8)), room);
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

namespace {

// A log is about 256 KiB; anything far larger is not ours to rewrite.
constexpr std::size_t kLogReadLimit = 4 * 1024 * 1024;

void drop_lines_with(const std::filesystem::path& path, const std::vector<std::string>& secrets) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return;
  const Result<std::string> text = read_whole_file(path, kLogReadLimit);
  if (!text) return;
  std::string kept;
  bool dropped = false;
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = std::min(text->find('\n', start), text->size() - 1) + 1;
    const std::string_view line = std::string_view{*text}.substr(start, end - start);
    if (!holds_secret(line, secrets)) {
      kept += line;
    } else {
      dropped = true;
    }
    start = end;
  }
  if (!dropped) return;
  static_cast<void>(replace_file_durably(path.parent_path(), path.filename().string(),
                                         path.filename().string() + ".neu", kept, 0600));
}

}  // namespace

void drop_log_lines_with(const std::vector<std::string>& secrets) {
  const bool any = std::any_of(secrets.begin(), secrets.end(),
                               [](const std::string& s) { return s.size() >= kShortestSecret; });
  if (!any) return;
  try {
    const std::filesystem::path path = log_path();
    drop_lines_with(std::filesystem::path(path).concat(".1"), secrets);
    drop_lines_with(path, secrets);
  } catch (const std::exception&) {
    // Like logging itself, cleaning never fails: the file stays as it was.
  }
}

}  // namespace vandrell
