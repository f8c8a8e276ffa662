#include "daemon/login_state.h"

#include "base/file.h"
#include "base/paths.h"
#include "daemon/account_lock_wait.h"

namespace vandrell {
namespace {

// Whether account.json lies in config_dir, so that the directory sync of
// its save makes the state file's rename durable too.
bool account_beside_state() {
  const Result<std::filesystem::path> written = follow_links(account_path());
  return written && written->parent_path() == config_dir();
}

// The save under the held lock: the state file is written inside the
// marker save, after its check of the login and before its own write.
Status save_locked(const AccountLock& lock, LoginState& state,
                   const std::function<void()>& in_save) {
  const bool write_kept = !state.saved_kept || *state.saved_kept != state.kept;
  Status kept_written = Ok{};
  bool renamed = false;
  const auto before_markers = [&] {
    if (in_save) in_save();
    if (!write_kept) return;
    kept_written = write_state(state.kept, lock);
    renamed = kept_written.ok();
  };
  const Result<MarkerSave> markers = save_markers(lock, state.instance, state.markers.last_home,
                                                  state.markers.last_notification, before_markers);
  const bool markers_saved = markers && *markers == MarkerSave::kSaved;
  if (renamed && !(markers_saved && account_beside_state())) sync_directory(config_dir());
  if (renamed) state.saved_kept = state.kept;
  if (markers_saved) state.saved_markers = state.markers;
  if (!markers) return markers.error();
  return kept_written;
}

}  // namespace

bool same_login(const LoginState& state, const AccountFile& account) {
  return state.instance == account.instance() && state.token == account.token();
}

LoginState read_login_state(const AccountFile& account, std::string& unused_because) {
  StateRead read = load_state(account.instance());
  unused_because = std::move(read.unused_because);
  LoginState state;
  state.instance = account.instance();
  state.token = account.token();
  state.markers = Markers{account.last_home(), account.last_notification()};
  state.kept = std::move(read.state);
  state.saved_markers = state.markers;
  // A converted or unusable file is written at the first save, so that
  // it is read as it is from then on.
  if (read.as_stored) state.saved_kept = state.kept;
  return state;
}

bool unsaved(const LoginState& state) {
  return state.saved_markers != state.markers || state.saved_kept != state.kept;
}

asio::awaitable<Status> save_login_state(LoginState& state, std::chrono::milliseconds wait,
                                         std::function<void()> in_save) {
  Result<AccountLock> lock = co_await lock_account_on_loop(wait);
  if (!lock) co_return lock.error();
  co_return save_locked(*lock, state, in_save);
}

}  // namespace vandrell
