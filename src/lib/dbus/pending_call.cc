#include "lib/dbus/pending_call.h"

#include "base/c_callback.h"

namespace vandrell {
namespace {

void on_notify(DBusPendingCall*, void* data) noexcept {
  // When posting fails (out of memory), the waiter can only stay suspended.
  guarded([&] { static_cast<WaitBase*>(data)->complete(); });
}

void free_wait(void* data) noexcept {
  std::unique_ptr<WaitBase>{static_cast<WaitBase*>(data)};
}

}  // namespace

WaitBase* DbusPendingCall::arm(DBusPendingCall* pending, std::unique_ptr<WaitBase> wait) {
  WaitBase* raw = wait.release();
  if (dbus_pending_call_set_notify(pending, on_notify, raw, free_wait) == 0) {
    // Out of memory: libdbus kept nothing. Resume the waiter at once; it
    // finds the call not completed and reports that.
    std::unique_ptr<WaitBase> back{raw};
    back->complete();
    return nullptr;
  }
  // A call that completed before the notify was set (the connection was
  // already gone) would never notify.
  if (dbus_pending_call_get_completed(pending) != 0) raw->complete();
  return raw;  // owned by the pending call from now on
}

}  // namespace vandrell
