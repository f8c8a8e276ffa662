// The account file: whatever a user or an editor left in account.json is
// read leniently, and what the programs write must read back as the same
// settings, unknown members included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/account.h"
#include "account/opt_in.h"
#include "check.h"

using namespace vandrell;
using vandrell::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AccountFile account = parse_account(fuzz::as_text(data, size));
  check(account.object().is_object(), "an account is always an object");
  check(account.interval() >= kMinimumInterval, "the interval has its floor");
  static_cast<void>(read_opt_ins(account));

  const std::string written = render_account(account);
  check(!written.empty() && written.back() == '\n', "the written form ends in a line feed");
  const AccountFile again = parse_account(written);
  check(again.object() == account.object(), "the written file reads back as the same object");
  check(render_account(again) == written, "writing is stable");
  check(again.instance() == account.instance() && again.token() == account.token() &&
            again.last_home() == account.last_home() &&
            again.last_notification() == account.last_notification() &&
            again.interval() == account.interval(),
        "the settings survive a save");
  return 0;
}
