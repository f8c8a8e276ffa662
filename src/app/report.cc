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

namespace {

std::string escape(std::string_view text, bool quotes) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += quotes ? "\\\"" : "\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  return "\"" + escape(text, true) + "\"";
}

std::string escaped_text(std::string_view text) {
  return escape(text, false);
}

}  // namespace vandrell
