/*
 * Writes a response body and keeps its ".status" file in step.
 */
#include "support/served_instance.h"

#include <system_error>

namespace vandrell::testing {

void serve_file(const std::filesystem::path& root, const std::string& path, const std::string& body,
                int status) {
  write_text(root / path, body);
  const std::filesystem::path status_file = root / (path + ".status");
  if (status != 200) {
    write_text(status_file, std::to_string(status));
  } else {
    // A 200 must clear the status file of an earlier call; having none is no error.
    std::error_code ignored;
    std::filesystem::remove(status_file, ignored);
  }
}

}  // namespace vandrell::testing
