#include "app/report.h"

#include <cstdio>

#include "app/exit_status.h"

namespace vandrell {

void report_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

int report_failure(std::string_view line) {
  report_line(line);
  return kExitFailure;
}

}  // namespace vandrell
