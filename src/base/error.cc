/*
 * Turns errno values, error codes and caught exceptions into message text. The os_error forms put
 * the system's text into the message itself, so their results have no source for error_chain to
 * walk.
 */
#include "base/error.h"

#include <cstring>

namespace vandrell {

std::string error_chain(const Error& error) {
  std::string text = error.message();
  // An error "a" caused by "b", itself caused by "c", gives "a: b: c".
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

Error os_error(int error_number) {
  return Error{std::strerror(error_number)};
}

Error os_error(const std::string& what, int error_number) {
  return Error{what + ": " + std::strerror(error_number)};
}

Error os_error(const std::string& what, const std::error_code& code) {
  return Error{what + ": " + code.message()};
}

std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

}  // namespace vandrell
