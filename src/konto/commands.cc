// What every command of konto/commands.h shares.
#include "konto/commands.h"

#include "app/report.h"
#include "base/bounded_text.h"
#include "base/secrets.h"

namespace vandrell {

int report_command_failure(std::string_view command, const Error& error) {
  return report_failure(std::string{command} + ": " +
                        escaped_text(error_chain(hide_known_secrets(error))));
}

}  // namespace vandrell
