// The opt-in members of account.json: behaviours that are off unless the
// user asks for them. Each is read leniently: a member of another type than
// its own counts as absent, and absent means the behaviour of a file
// without it, request for request and item for item. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "account/account.h"

namespace vandrell {

struct OptIns {
  // Page through the entries right after the marker instead of taking the
  // newest ones only.
  bool catch_up = false;
  // The notification types that reach the feed, in the order given; empty
  // means every type, as without the member.
  std::vector<std::string> notification_types;
  // A status's content warning replaces its text; sensitive pictures stay away.
  bool content_warnings = false;
  // Favourite and boost notifications name the account that acted.
  bool actor_titles = false;
  // Entries already read in other apps (the server's read markers) are
  // not posted.
  bool server_markers = false;
  // Posted items read elsewhere later are taken off the feed again; only
  // together with server_markers, false without it.
  bool withdraw_read = false;
};

// The opt-ins of `account`; every member of the wrong type counts as absent.
OptIns read_opt_ins(const AccountFile& account);

// "notification_types" when it is a non-empty array of strings, else empty.
std::vector<std::string> notification_types(const Json& object);

}  // namespace vandrell
