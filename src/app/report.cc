/*
 * Ordinary and failure lines take one path, so secrets are hidden in one place before any byte
 * reaches stdout.
 */
#include "app/report.h"

#include <cstdio>

#include "app/exit_status.h"
#include "base/secrets.h"

namespace vandrell {

void report_line(std::string_view line) {
  const std::string shown = hide_known_secrets(line);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputc('\n', stdout);
}

int report_failure(std::string_view line) {
  report_line(line);
  return kExitFailure;
}

}  // namespace vandrell
