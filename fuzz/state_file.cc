// The daemon's state file: whatever stands in gepostet.json is read
// leniently into bounded lists of usable ids, and what the daemon writes
// reads back as the same state, unknown members included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/state_file.h"
#include "check.h"

using namespace vandrell;
using vandrell::fuzz::check;

namespace {

bool list_bounded(const ListState& list) {
  if (list.handled.size() > kMostHandled || list.posted.size() > kMostPosted) return false;
  for (const std::string& id : list.handled) {
    if (!usable_id(id)) return false;
  }
  for (const PostedItem& item : list.posted) {
    if (!usable_id(item.entry_id)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string instance = "mastodon.example";
  const StateRead read = parse_state(fuzz::as_text(data, size), instance);
  check(read.state.instance == instance, "the state is always the current login's");
  check(list_bounded(read.state.home) && list_bounded(read.state.notifications),
        "only usable ids, within the bounds");

  const std::string written = render_state(read.state);
  check(!written.empty() && written.back() == '\n', "the written form ends in a line feed");
  const StateRead again = parse_state(written, instance);
  check(again.as_stored && again.unused_because.empty(), "the written form is read as it is");
  check(again.state == read.state, "the written file reads back as the same state");
  check(render_state(again.state) == written, "writing is stable");
  return 0;
}
