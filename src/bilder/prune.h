// The pruning behind prune_cache, with the directory, the size limit and
// the deletion as parameters so that tests can make a deletion fail. Runs
// on the calling thread; short blocking file-system calls; never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vandrell {

// Deletes one file; false when the file stays.
using RemoveFile = std::function<bool(const std::filesystem::path&)>;

// Lists `dir` and deletes its oldest regular files (by modification time,
// listing order among equal times) until they total at most `limit` bytes.
// A file that cannot be deleted keeps counting; the next one is tried.
void prune_directory(const std::filesystem::path& dir, std::uint64_t limit,
                     const RemoveFile& remove_file);

}  // namespace vandrell
