// The one file helper: an owned descriptor, reading and writing whole
// buffers (retrying after EINTR), whole files, locks and durable
// replacement; failures carry the system's text (os_error, base/error.h).
// Blocking; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  // Hands the descriptor on to a new owner; -1 stays here.
  int release() { return std::exchange(fd_, -1); }

  // Closes now; 0, or the errno of a failed close (a late write error).
  // Linux releases the descriptor even then, so it is never retried.
  int close();

 private:
  int fd_;
};

// Everything `fd` yields up to its end; fails with the system's text, or
// with "zu gross" once more than `limit` bytes have come.
Result<std::string> read_all(int fd, std::size_t limit = std::string::npos);

// All of `bytes`; a write that makes no progress fails as ENOSPC.
Status write_all(int fd, std::string_view bytes);

// The whole of a file that must be a regular one of at most `limit`
// bytes; nothing when it does not exist. Links are followed (users keep
// dotfiles as links); the open does not block, so a FIFO or a device in
// its place is an error ("keine gewoehnliche Datei"), never a hang; a directory
// fails with the system's text and a larger file with "zu gross".
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::size_t limit);

// read_file_if_present, a missing file being an error too.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit);

// read_file_if_present for a file that only this program writes: a link
// there is not followed ("ein Verweis"), and a file of another user is
// refused ("gehoert einem anderen Benutzer"), so that neither can make it
// read another file.
Result<std::optional<std::string>> read_own_file_if_present(const std::filesystem::path& path,
                                                            std::size_t limit);

// Creates `path` afresh for writing: a stale file of that name is removed
// first (what cannot be removed, a directory, is the error), and the open neither follows a link
// nor takes over a file that appears meanwhile.
// A lock file in `dir` (made if missing), opened and, when free, locked:
// an exclusive flock, never waited for. The file is created with mode
// 0600, never opened through a link, and never removed (removing it would
// let two holders lock two different files). `held` says whether the lock
// is ours; the descriptor stays open either way, for what the file holds.
struct LockFile {
  FileDescriptor fd;
  bool held = false;
};
Result<LockFile> try_lock_file(const std::filesystem::path& dir, std::string_view name);

Result<FileDescriptor> create_fresh_file(const std::filesystem::path& path, mode_t mode);

// `path` with every symbolic link at its last component followed (a link
// to a link too, relative ones read from the link's directory), also to a
// target that does not exist yet; `path` itself when it is no link. Fails
// after 40 links, as the kernel does.
Result<std::filesystem::path> follow_links(const std::filesystem::path& path);

// Creates and removes `dir`/`temporary_name` the way replace_file_durably
// would create it: whether a replace there can begin at all. `dir` is made
// when missing.
Status probe_writable(const std::filesystem::path& dir, std::string_view temporary_name);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no later open (a socket of a library, say) becomes standard input or
// output by chance. Called first thing in main.
void open_standard_descriptors();

// Replaces `dir`/`name` with `text` so that a crash leaves either the old
// or the new file, never a mix: `text` goes into the fresh temporary
// `temporary_name` beside it (with `mode`, synced), which is renamed over
// `name`, and the directory is synced. `dir` is made when missing. On
// failure the temporary is gone and `name` untouched.
Status replace_file_durably(const std::filesystem::path& dir, const std::string& name,
                            std::string_view temporary_name, std::string_view text, mode_t mode);

// replace_file_durably without the directory's sync, for a caller that
// replaces several files of one directory and syncs it once afterwards
// (sync_directory): until then a crash may bring back the old file.
Status replace_file_unsynced(const std::filesystem::path& dir, const std::string& name,
                             std::string_view temporary_name, std::string_view text, mode_t mode);

// Syncs the directory `dir`, so that the renames in it survive a crash;
// what cannot be opened or synced is left as it is.
void sync_directory(const std::filesystem::path& dir);

}  // namespace vandrell
