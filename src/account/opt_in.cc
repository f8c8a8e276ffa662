/*
 * Turns the account's JSON object into an OptIns with separate lookups by name, falling back to
 * off or an empty list.
 */
#include "account/opt_in.h"

namespace vandrell {

std::vector<std::string> notification_types(const Json& object) {
  const Json* member = find_member(object, "notification_types");
  if (member == nullptr || !member->is_array()) return {};
  std::vector<std::string> types;
  for (const Json& type : *member) {
    // One element of another type discards the whole list: ["mention", 3] gives an empty one, not
    // ["mention"].
    if (!type.is_string()) return {};
    types.push_back(type.get<std::string>());
  }
  return types;
}

OptIns read_opt_ins(const AccountFile& account) {
  const Json& object = account.object();
  // With "withdraw_read" true but "server_markers" absent, withdraw_read comes out false.
  return OptIns{
      .catch_up = bool_member(object, "catch_up", false),
      .notification_types = notification_types(object),
      .content_warnings = bool_member(object, "content_warnings", false),
      .actor_titles = bool_member(object, "actor_titles", false),
      .server_markers = bool_member(object, "server_markers", false),
      .withdraw_read = bool_member(object, "server_markers", false) &&
                       bool_member(object, "withdraw_read", false),
  };
}

}  // namespace vandrell
