// The failure lines of the passes, folded: while the phone is offline every
// pass fails the same way, and one line says so as well as a hundred. A
// pass whose failure lines equal those of the pass before writes nothing;
// once the outcome changes (other lines, or a good pass), one line
// "(wiederholt seit {HH:MM:SS}, {n} mal)" tells when the repeated lines were
// written and how many passes repeated them, before the new lines. Held by
// the daemon for its whole run; loop thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vandrell {

class FailureFold {
 public:
  // The lines to write after a pass that failed with `lines` (none: a good
  // pass); `now` is the time of day, "HH:MM:SS", at which they are written.
  std::vector<std::string> after_pass(std::vector<std::string> lines, const std::string& now);

  // The repetition line still owed, if any: for the daemon's last words.
  std::optional<std::string> owed() const;

 private:
  std::vector<std::string> last_;
  std::string written_at_;
  std::size_t repeats_ = 0;
};

}  // namespace vandrell
