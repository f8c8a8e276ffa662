// Report lines of the trial modes: plain lines on standard output.
#pragma once

#include <string>
#include <string_view>

namespace vandrell {

// Writes `line` and a line feed to standard output, every secret the
// process has met (base/secrets.h) hidden.
void report_line(std::string_view line);

// Writes `line` and returns kExitFailure.
int report_failure(std::string_view line);

// `text` in double quotes, with quotation marks, backslashes and control
// characters escaped by a backslash.
std::string quoted_text(std::string_view text);

// `text` as quoted_text escapes it, without the quotation marks and with
// quotation marks left as they are: fit for a terminal line.
std::string escaped_text(std::string_view text);

}  // namespace vandrell
