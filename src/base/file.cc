/*
 * Wraps POSIX files so that failures come back as Error values. Whole-file reads open without
 * blocking, check type and size on the opened descriptor, and then go through read_all. A
 * replacement makes the directory, fills and syncs a temporary, and renames it over the target;
 * the durable form syncs the directory last. That order is what keeps a crash from leaving a mixed
 * file. Descriptors travel in FileDescriptor, so early returns close them.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vandrell {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep. The result of
  // closing the old one is dropped.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // fd_ is cleared before the call, so the destructor after an explicit close finds -1 and cannot
  // close a number that has since gone to another open file.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal came before any byte was read; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after the append, so the text can pass the limit by up to one buffer before reading
    // stops. With a limit of 10, 10 bytes pass and 11 fail; the default limit is never exceeded.
    if (text.size() > limit) return Error{"zu gross"};
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return os_error(ENOSPC);
    // write may take less than it was given: after 4096 of 10000 bytes the loop goes on with the
    // other 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

namespace {

// Who may own a file that read_opened_file reads.
enum class Owner { kAnyone, kThisUser };

// The whole of the opened `fd` (O_NONBLOCK) when it is a regular file of
// at most `limit` bytes owned as `owner` says.
Result<std::optional<std::string>> read_opened_file(const FileDescriptor& fd, std::size_t limit,
                                                    Owner owner) {
  struct stat status {};
  // Asks the descriptor, not the path, so a rename in the meantime cannot put another file in
  // place of the one checked.
  if (::fstat(fd.get(), &status) != 0) return os_error(errno);
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return Error{"keine gewoehnliche Datei"};
  if (owner == Owner::kThisUser && status.st_uid != ::geteuid()) {
    return Error{"gehoert einem anderen Benutzer"};
  }
  // Turns a large file away before a byte is read.
  if (static_cast<std::uint64_t>(status.st_size) > limit) return Error{"zu gross"};
  // The file may grow between the look and the read.
  Result<std::string> text = read_all(fd.get(), limit);
  if (!text) return text.error();
  return std::optional<std::string>{std::move(*text)};
}

}  // namespace

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::size_t limit) {
  // O_NOCTTY keeps a terminal found at this path from becoming the controlling one.
  const FileDescriptor fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  // Absence is a success holding an empty optional. ENOENT also covers a missing parent directory.
  if (!fd.valid() && errno == ENOENT) return std::optional<std::string>{};
  if (!fd.valid()) return os_error(errno);
  return read_opened_file(fd, limit, Owner::kAnyone);
}

Result<std::optional<std::string>> read_own_file_if_present(const std::filesystem::path& path,
                                                            std::size_t limit) {
  const FileDescriptor fd{
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd.valid() && errno == ENOENT) return std::optional<std::string>{};
  // O_NOFOLLOW makes open fail with ELOOP on a link at the last component; links among the parent
  // directories are still followed.
  if (!fd.valid() && errno == ELOOP) return Error{"ein Verweis"};
  if (!fd.valid()) return os_error(errno);
  return read_opened_file(fd, limit, Owner::kThisUser);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  Result<std::optional<std::string>> text = read_file_if_present(path, limit);
  if (!text) return text.error();
  // The Result is good but its optional is empty: here absence turns back into an error.
  if (!*text) return os_error(ENOENT);
  return std::move(**text);
}

Result<FileDescriptor> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
  // A stale one goes; what cannot be removed (a directory) is the error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
  FileDescriptor fd{
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (!fd.valid()) return os_error(errno);
  return fd;
}

namespace {

// `dir` and its missing parents.
Status make_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  // A directory that already exists is no error, so callers need not look first.
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(dir.string() + " nicht anzulegen", ec);
  return Ok{};
}

// Creates `path` exclusively (not through a link, not over anything left
// there), with `mode` from the first byte, and fills and syncs it.
Status create_synced_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  Result<FileDescriptor> created = create_fresh_file(path, mode);
  if (!created) return Error{path.string() + " nicht anzulegen: " + created.error().message()};
  FileDescriptor& fd = *created;
  // The process's umask may have taken bits from `mode`.
  if (::fchmod(fd.get(), mode) != 0) {
    return os_error("Rechte von " + path.string() + " nicht zu setzen", errno);
  }
  if (const Status written = write_all(fd.get(), text); !written) {
    return Error{path.string() + " nicht zu schreiben", written.error()};
  }
  // The data must be on disk before the caller renames the file, or a crash could leave the final
  // name on empty or partial content.
  if (::fsync(fd.get()) != 0) return os_error(path.string() + " nicht zu schreiben", errno);
  // Closed by hand because the destructor would drop a late write error.
  if (const int error_number = fd.close(); error_number != 0) {
    return os_error(path.string() + " nicht zu schreiben", error_number);
  }
  return Ok{};
}

}  // namespace

// A directory that cannot be synced (some file systems refuse) does not
// undo the rename that is already done.
void sync_directory(const std::filesystem::path& dir) {
  const FileDescriptor fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.valid()) ::fsync(fd.get());
}

Result<std::filesystem::path> follow_links(const std::filesystem::path& path) {
  constexpr int kMostLinks = 40;
  std::filesystem::path followed = path;
  // Up to 41 looks: after 40 links the last look may still find the end, while a 41st link falls
  // through to ELOOP.
  for (int links = 0; links <= kMostLinks; ++links) {
    std::error_code ec;
    // symlink_status looks at the link itself. A missing path is no link, so a target yet to be
    // created is returned.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(followed, ec))) {
      return followed;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(followed, ec);
    if (ec) return os_error("Verweis " + followed.string() + " nicht lesbar", ec);
    // For the link /a/b/c with target ../d this gives /a/b/../d.
    followed = target.is_absolute() ? target : followed.parent_path() / target;
  }
  return os_error(path.string() + " nicht aufzuloesen", ELOOP);
}

Status probe_writable(const std::filesystem::path& dir, std::string_view temporary_name) {
  if (Status made = make_directories(dir); !made) return made.error();
  const std::filesystem::path temporary = dir / temporary_name;
  // This removes any file of that name first, so a probe must not run beside a replacement that
  // uses the same temporary name.
  Result<FileDescriptor> created = create_fresh_file(temporary, 0600);
  if (!created) return Error{temporary.string() + " nicht anzulegen: " + created.error().message()};
  created->close();
  if (::unlink(temporary.c_str()) != 0)
    return os_error(temporary.string() + " nicht zu entfernen", errno);
  return Ok{};
}

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // EBADF marks a closed descriptor; open ones stay as they are.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the ones below are open.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

Status replace_file_durably(const std::filesystem::path& dir, const std::string& name,
                            std::string_view temporary_name, std::string_view text, mode_t mode) {
  if (Status replaced = replace_file_unsynced(dir, name, temporary_name, text, mode); !replaced) {
    return replaced;
  }
  sync_directory(dir);
  return Ok{};
}

Status replace_file_unsynced(const std::filesystem::path& dir, const std::string& name,
                             std::string_view temporary_name, std::string_view text, mode_t mode) {
  if (Status made = make_directories(dir); !made) return made.error();
  const std::filesystem::path temporary = dir / temporary_name;
  // Clears what an interrupted earlier run may have left, with a message of its own when that
  // fails.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return os_error(temporary.string() + " nicht zu entfernen", errno);
  }
  const Status written = create_synced_file(temporary, text, mode);
  // Failure may come before or after the file was created, so the unlink's own result does not
  // matter.
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  const std::filesystem::path target = dir / name;
  // Both names lie in one directory, so rename swaps them in one step and a reader sees the whole
  // old or the whole new file. A link at the target is itself replaced; follow_links can find the
  // file behind it beforehand.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Kept now because the unlink may overwrite errno.
    const int e = errno;
    ::unlink(temporary.c_str());
    return os_error(target.string() + " nicht zu ersetzen", e);
  }
  return Ok{};
}

Result<LockFile> try_lock_file(const std::filesystem::path& dir, std::string_view name) {
  if (Status made = make_directories(dir); !made) return made.error();
  const std::filesystem::path path = dir / name;
  // Without O_TRUNC the content survives the open, so a caller that does not get the lock can
  // still read it.
  FileDescriptor fd{
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
  if (!fd.valid()) return os_error(path.string() + " nicht zu oeffnen", errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return os_error(path.string() + " nicht zu oeffnen", errno);
  if (!S_ISREG(status.st_mode)) {
    return Error{path.string() + " nicht zu oeffnen: keine gewoehnliche Datei"};
  }
  for (;;) {
    // The lock belongs to the open file, so it lasts only while the descriptor does: the caller
    // must keep the LockFile alive.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return LockFile{std::move(fd), true};
    // Another holder is an ordinary answer, not an error.
    if (errno == EWOULDBLOCK) return LockFile{std::move(fd), false};
    if (errno != EINTR) return os_error(path.string() + " nicht zu sperren", errno);
  }
}

}  // namespace vandrell
