// Report lines of the trial modes: plain lines on standard output.
#pragma once

#include <string_view>

namespace vandrell {

// Writes `line` and a line feed to standard output, every secret the
// process has met (base/secrets.h) hidden.
void report_line(std::string_view line);

// Writes `line` and returns kExitFailure.
int report_failure(std::string_view line);

// Outside text in a report line goes through escaped_text or quoted_text
// (base/bounded_text.h) first.

}  // namespace vandrell
