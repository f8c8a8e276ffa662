/*
 * Converts the daemon's state between JSON and DaemonState and bounds the lists in it. load_state
 * fetches the bytes and hands them to parse_state, which looks at the version before the instance
 * and then fills the two lists; write_state stores what render_state produces. Unknown members
 * travel through `others` in both directions, stripped of the known names on reading. Between
 * reading and writing, mark_handled and remember insert at the front, which keeps the newest-first
 * order that parsing takes over from the file.
 */
#include "account/state_file.h"

#include <algorithm>

#include "base/file.h"
#include "base/paths.h"

namespace vandrell {
namespace {

// Compares plain ASCII ranges, so the locale has no influence and the bytes of a UTF-8 letter are
// refused.
bool id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// One [feed id, "entry id"] pair, or nothing when it is odd.
std::optional<PostedItem> posted_item(const Json& pair) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
      !pair[1].is_string()) {
    return std::nullopt;
  }
  std::string id = pair[1].get<std::string>();
  if (!usable_id(id)) return std::nullopt;
  return PostedItem{saturated_int64(pair[0]), std::move(id)};
}

// The posted items of an array of pairs, newest first as stored.
std::vector<PostedItem> posted_items(const Json* pairs) {
  std::vector<PostedItem> posted;
  if (pairs == nullptr || !pairs->is_array()) return posted;
  for (const Json& pair : *pairs) {
    // Counts accepted pairs only, so odd ones do not use up the limit; what is cut is the end of
    // the array, the oldest items.
    if (posted.size() == kMostPosted) break;
    if (std::optional<PostedItem> item = posted_item(pair)) posted.push_back(std::move(*item));
  }
  return posted;
}

// The usable, distinct ids of an array of strings, in their order.
std::vector<std::string> handled_ids(const Json* ids) {
  // A whole ListState, so that is_handled can look for duplicates; the first and therefore newest
  // occurrence of an id stays.
  ListState list;
  if (ids == nullptr || !ids->is_array()) return list.handled;
  for (const Json& id : *ids) {
    if (list.handled.size() == kMostHandled) break;
    if (!id.is_string()) continue;
    std::string text = id.get<std::string>();
    if (usable_id(text) && !is_handled(list, text)) list.handled.push_back(std::move(text));
  }
  return list.handled;
}

// `object` without the members `known`.
Json others_of(const Json& object, std::initializer_list<const char*> known) {
  Json others = object.is_object() ? object : Json::object();
  for (const char* key : known) others.erase(key);
  return others;
}

ListState list_of_version_2(const Json& file, std::string_view key) {
  const Json* member = find_member(file, key);
  // A list that is absent or not an object reads as empty without rejecting the file, so the other
  // list is still used.
  if (member == nullptr || !member->is_object()) return {};
  return ListState{handled_ids(find_member(*member, "handled")),
                   posted_items(find_member(*member, "posted")),
                   others_of(*member, {"handled", "posted"})};
}

// Version 1 kept only the posted items; they were handled as well.
ListState list_of_version_1(const Json& file, std::string_view key) {
  ListState list;
  list.posted = posted_items(find_member(file, key));
  for (const PostedItem& item : list.posted) {
    // The same entry may have been posted under two feed numbers: [[7, "a"], [8, "a"]] gives two
    // posted items but one handled id.
    if (!is_handled(list, item.entry_id)) list.handled.push_back(item.entry_id);
  }
  return list;
}

// The empty state still names the instance, so it can be filled and written for the current login.
// as_stored keeps its default, false.
StateRead unused(const std::string& instance, std::string why) {
  StateRead read;
  read.state.instance = instance;
  read.unused_because = std::move(why);
  return read;
}

Json list_json(const ListState& list) {
  Json pairs = Json::array();
  for (const PostedItem& item : list.posted)
    pairs.push_back(Json::array({item.feed_id, item.entry_id}));
  // Starts from the unknown members and sets the known ones afterwards, so the current lists win
  // over any member of the same name.
  Json object = list.others.is_object() ? list.others : Json::object();
  object["handled"] = list.handled;
  object["posted"] = std::move(pairs);
  return object;
}

}  // namespace

bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= kIdMax && std::all_of(id.begin(), id.end(), id_character);
}

bool is_handled(const ListState& list, std::string_view id) {
  return std::find(list.handled.begin(), list.handled.end(), id) != list.handled.end();
}

void mark_handled(ListState& list, std::string id) {
  if (!usable_id(id)) return;
  list.handled.insert(list.handled.begin(), std::move(id));
  // The oldest ids are at the back: a 501st id makes the list drop its last one.
  if (list.handled.size() > kMostHandled) list.handled.resize(kMostHandled);
}

void remember(std::vector<PostedItem>& posted, PostedItem item) {
  posted.insert(posted.begin(), std::move(item));
  if (posted.size() > kMostPosted) posted.resize(kMostPosted);
}

StateRead parse_state(std::string_view text, const std::string& instance) {
  const Result<Json> file = parse_json(text);
  if (!file || !file->is_object()) return unused(instance, "kein JSON-Objekt");
  StateRead read;
  read.state.instance = instance;
  const Json* version = find_member(*file, "version");
  // Without a version there is no instance to compare either, so the lists are taken as they are.
  // as_stored stays false, which tells the caller that the file is not yet in the current form.
  if (version == nullptr) {
    read.state.home = list_of_version_1(*file, "home");
    read.state.notifications = list_of_version_1(*file, "notifications");
    return read;
  }
  // The type is tested first, so the string "2" is refused like a wrong number.
  if (!version->is_number_integer() || saturated_int64(*version) != kStateVersion) {
    return unused(instance, "unbekannte Fassung");
  }
  // Ids of one instance mean nothing on another.
  if (string_member(*file, "instance") != instance) return unused(instance, "andere Instanz");
  read.state.home = list_of_version_2(*file, "home");
  read.state.notifications = list_of_version_2(*file, "notifications");
  // These are the names that render_state sets itself; a member added there belongs in this list
  // too.
  read.state.others = others_of(*file, {"version", "instance", "home", "notifications"});
  read.as_stored = true;
  return read;
}

std::string render_state(const DaemonState& state) {
  Json file = state.others.is_object() ? state.others : Json::object();
  file["version"] = kStateVersion;
  file["instance"] = state.instance;
  file["home"] = list_json(state.home);
  file["notifications"] = list_json(state.notifications);
  return pretty_json(file) + "\n";
}

StateRead load_state(const std::string& instance) {
  const auto text = read_own_file_if_present(config_dir() / kStateFile, kStateFileLimit);
  if (!text) return unused(instance, text.error().message());
  // The outer result failed if reading failed; the inner optional is empty if there is no file.
  // Only the latter counts as stored.
  if (!*text) {
    StateRead missing = unused(instance, "");
    missing.as_stored = true;
    return missing;
  }
  return parse_state(**text, instance);
}

// The lock parameter makes the caller show that it holds the lock; the body has no use for it.
Status write_state(const DaemonState& state, const AccountLock& /*lock*/) {
  return replace_file_unsynced(config_dir(), kStateFile, std::string(kStateFile) + ".new",
                               render_state(state), 0600);
}

}  // namespace vandrell
