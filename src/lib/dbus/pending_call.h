// Owner of one DBusPendingCall reference, and the asynchronous wait for its
// completion. Loop thread only. The completion is posted to the waiter's
// executor, never run inside libdbus's notify callback; the wait holds
// outstanding work on that executor until the call completes, which is
// when the reply, an error reply or the loss of the connection arrives.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <dbus/dbus.h>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include "base/error.h"
#include "lib/dbus/message.h"

namespace vandrell {

struct WaitBase;

class DbusPendingCall {
 public:
  static DbusPendingCall adopt(DBusPendingCall* pending) { return DbusPendingCall{pending}; }

  DbusPendingCall(DbusPendingCall&& other) noexcept
      : pending_(std::exchange(other.pending_, nullptr)) {}
  DbusPendingCall& operator=(DbusPendingCall&& other) noexcept {
    std::swap(pending_, other.pending_);
    return *this;
  }
  DbusPendingCall(const DbusPendingCall&) = delete;
  DbusPendingCall& operator=(const DbusPendingCall&) = delete;
  ~DbusPendingCall() {
    if (pending_ != nullptr) dbus_pending_call_unref(pending_);
  }

  DBusPendingCall* get() const { return pending_; }
  bool completed() const { return dbus_pending_call_get_completed(pending_) != 0; }
  // The reply of a completed call (an ERROR message when it failed).
  DbusMessage steal_reply() { return DbusMessage::adopt(dbus_pending_call_steal_reply(pending_)); }

  // Completes `token` (signature void()) once the call has completed, or
  // earlier when someone calls `armed->complete()`: libdbus never notifies
  // a call that waits without a time limit when its connection breaks, so
  // the connection's owner wakes such calls itself. `armed` is set while
  // the wait is being set up and stays valid as long as this object.
  template <class Token>
  auto async_wait_completed(Token&& token, WaitBase*& armed);

 private:
  explicit DbusPendingCall(DBusPendingCall* pending) : pending_(pending) {}
  static WaitBase* arm(DBusPendingCall* pending, std::unique_ptr<WaitBase> wait);
  DBusPendingCall* pending_;
};

// Type-erased waiter; the notify trampoline lives in the .cc.
struct WaitBase {
  virtual ~WaitBase() = default;
  virtual void complete() = 0;  // posts the completion; runs at most once
};

template <class Handler>
struct PendingWait final : WaitBase {
  explicit PendingWait(Handler h) : handler(std::move(h)) {}
  void complete() override {
    if (!handler) return;
    // The tracked executor keeps the loop's work count up while we wait.
    auto work = std::move(*tracked);
    Handler h = std::move(*handler);
    handler.reset();
    tracked.reset();
    asio::post(work, std::move(h));
  }
  std::optional<Handler> handler;
  std::optional<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                      asio::execution::outstanding_work.tracked))>
      tracked{asio::prefer(asio::get_associated_executor(*handler),
                           asio::execution::outstanding_work.tracked)};
};

template <class Token>
auto DbusPendingCall::async_wait_completed(Token&& token, WaitBase*& armed) {
  return asio::async_initiate<Token, void()>(
      [pending = pending_, &armed](auto handler) {
        using Handler = decltype(handler);
        armed = arm(pending, std::make_unique<PendingWait<Handler>>(std::move(handler)));
      },
      token);
}

}  // namespace vandrell
