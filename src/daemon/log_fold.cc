/*
 * Writes a pass's failure lines only when they differ from the previous pass's, and counts exact
 * repeats instead.
 */
#include "daemon/log_fold.h"

namespace vandrell {

std::vector<std::string> FailureFold::after_pass(std::vector<std::string> lines,
                                                 const std::string& now) {
  // An empty pass is never a repeat: it brings out the owed count and clears last_.
  if (!lines.empty() && lines == last_) {
    ++repeats_;
    return {};
  }
  std::vector<std::string> out;
  if (auto repeated = owed()) out.push_back(std::move(*repeated));
  out.insert(out.end(), lines.begin(), lines.end());
  last_ = std::move(lines);
  written_at_ = now;
  repeats_ = 0;
  return out;
}

// Lines written at 10:00 and repeated three times give "(wiederholt seit 10:00, 3 mal)".
std::optional<std::string> FailureFold::owed() const {
  if (repeats_ == 0) return std::nullopt;
  return "(wiederholt seit " + written_at_ + ", " + std::to_string(repeats_) + " mal)";
}

}  // namespace vandrell
