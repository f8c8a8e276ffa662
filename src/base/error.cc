#include "base/error.h"

namespace vandrell {

std::string error_chain(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

}  // namespace vandrell
