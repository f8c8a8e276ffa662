/*
 * Connects libcurl's socket and timer callbacks to Asio waits. curl announces its wishes through
 * on_socket and on_timer; watch, arm and set_timer turn them into waits, and each wait that ends
 * well calls act. act lets curl work, which may change the watches again, then drain passes
 * finished transfers to their completions. If curl reports an error, abandon_all ends the
 * transfers still added.
 */
#include "lib/curl/multi.h"

#include <string>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>

#include "base/c_callback.h"

namespace vandrell {

// Held jointly by watches_ and the handlers of pending waits, so a handler that runs after unwatch
// still finds valid memory.
struct CurlMulti::SocketWatch {
  SocketWatch(asio::io_context& loop, curl_socket_t socket)
      : descriptor(loop, socket), socket(socket) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int what = 0;  // CURL_POLL_IN, _OUT or _INOUT
  // True while a wait for that direction is pending; arm checks it so that no second one is
  // started.
  bool reading = false;
  bool writing = false;
  // Set when curl gives the socket up. A handler may already be queued without an error at that
  // moment, so the error code alone would not stop it.
  bool removed = false;
};

namespace {

Error multi_error(const std::string& what, CURLMcode code) {
  return Error{what + ": " + curl_multi_strerror(code)};
}

// Sets `option` on `multi`; the error names the option.
template <class Value>
Status set_multi_option(CURLM* multi, CURLMoption option, const char* name, Value value) {
  // curl_easy_setopt's multi counterpart is variadic and converts nothing: Value must be exactly
  // the type the option expects, hence 1000L and not 1000.
  const CURLMcode code = curl_multi_setopt(multi, option, value);
  if (code == CURLM_OK) return Ok{};
  return multi_error(std::string{"libcurl lehnt "} + name + " ab", code);
}

}  // namespace

Result<std::unique_ptr<CurlMulti>> CurlMulti::make(asio::io_context& loop) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return Error{"kein Speicher fuer den curl-Multi-Handle"};
  // Ownership is taken before configure, so a refused option still cleans up the handle. The
  // object lives on the heap because configure gives curl its address.
  std::unique_ptr<CurlMulti> self{new CurlMulti(loop, multi)};
  if (const Status set = self->configure(multi); !set) return set.error();
  return self;
}

CurlMulti::CurlMulti(asio::io_context& loop, CURLM* multi)
    : loop_(loop), timer_(loop), multi_(multi) {}

CurlMulti::~CurlMulti() {
  curl_multi_cleanup(multi_);
  // Whatever is still watched must be released, or the descriptors' destructors would close socket
  // numbers that belong to curl.
  forget_sockets();
}

// Works on the handle passed in, not on multi_, because close_connections prepares a new handle
// while the old one is still in use. The first refused option ends the chain.
Status CurlMulti::configure(CURLM* multi) {
  Status set = set_multi_option(multi, CURLMOPT_SOCKETFUNCTION, "CURLMOPT_SOCKETFUNCTION",
                                &CurlMulti::on_socket);
  if (set) set = set_multi_option(multi, CURLMOPT_SOCKETDATA, "CURLMOPT_SOCKETDATA", this);
  if (set) {
    set = set_multi_option(multi, CURLMOPT_TIMERFUNCTION, "CURLMOPT_TIMERFUNCTION",
                           &CurlMulti::on_timer);
  }
  if (set) set = set_multi_option(multi, CURLMOPT_TIMERDATA, "CURLMOPT_TIMERDATA", this);
  // Idle connections are closed by close_connections() (or their age
  // limit), never because too many of them wait in the pool.
  if (set) set = set_multi_option(multi, CURLMOPT_MAXCONNECTS, "CURLMOPT_MAXCONNECTS", 1000L);
  return set;
}

// curl has closed its sockets: stop watching them without closing again.
void CurlMulti::forget_sockets() {
  for (auto& [socket, watch] : watches_) {
    watch->removed = true;
    watch->descriptor.release();
  }
  watches_.clear();
}

Status CurlMulti::add(CURL* easy) {
  const CURLMcode code = curl_multi_add_handle(multi_, easy);
  if (code != CURLM_OK) return multi_error("Uebertragung nicht zu starten", code);
  // Recorded only after curl has accepted the handle, since abandon_all and close_connections go
  // by this set.
  easies_.insert(easy);
  return Ok{};
}

void CurlMulti::remove(CURL* easy) {
  easies_.erase(easy);
  curl_multi_remove_handle(multi_, easy);
}

bool CurlMulti::close_connections() {
  if (!easies_.empty()) return false;
  CURLM* fresh = curl_multi_init();
  if (fresh == nullptr) return false;
  // The new handle is fully set up before the old one is touched, so a failure up to here leaves
  // the pool intact.
  if (!configure(fresh)) {
    curl_multi_cleanup(fresh);
    return false;
  }
  curl_multi_cleanup(multi_);
  // The new handle has no sockets yet, so this drops only watches of the old one.
  forget_sockets();
  // A timeout the old handle asked for means nothing to the new one.
  timer_.cancel();
  multi_ = fresh;
  return true;
}

// No C++ exception may travel through libcurl's C frames, hence noexcept and guarded; -1 tells
// curl that the callback failed.
int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept {
  return guarded(
      [&] {
        auto* multi = static_cast<CurlMulti*>(self);
        if (what == CURL_POLL_REMOVE) {
          multi->unwatch(socket);
        } else {
          multi->watch(socket, what);
        }
        return 0;
      },
      -1);
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  return guarded([&] { return static_cast<CurlMulti*>(self)->set_timer(timeout_ms); }, -1);
}

int CurlMulti::set_timer(long timeout_ms) {
  // curl passes -1 to say that it needs no timeout.
  if (timeout_ms < 0) {
    timer_.cancel();
    return 0;
  }
  // An expired timer still completes through the loop, never inside
  // this callback, so 0 ms is safe.
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  // Setting a new expiry cancels the earlier wait, whose handler then arrives with an error and
  // does nothing. If curl asks for 50 ms and then for 200 ms, only the second leads to act.
  timer_.async_wait([this](const std::error_code& error) {
    if (!error) act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (found == watches_.end()) {
    found = watches_.emplace(socket, std::make_shared<SocketWatch>(loop_, socket)).first;
  }
  // curl calls again for a known socket when its interest changes. Going from _OUT to _INOUT keeps
  // the pending write wait, and arm adds only the read wait.
  found->second->what = what;
  arm(found->second);
}

void CurlMulti::unwatch(curl_socket_t socket) {
  const auto found = watches_.find(socket);
  if (found == watches_.end()) return;
  found->second->removed = true;
  found->second->descriptor.release();  // curl closes the socket itself
  watches_.erase(found);
}

// curl drains its sockets, so a plain wait suffices (lib/readiness.h).
void CurlMulti::arm(const std::shared_ptr<SocketWatch>& watch) {
  // Each wait reports once, so the handler arms again after act. The flag is cleared first, as
  // otherwise arm would take the finished wait for a pending one.
  if ((watch->what & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                 [this, watch](const std::error_code& error) {
                                   watch->reading = false;
                                   if (error || watch->removed) return;
                                   // curl may have lost interest in reading while the wait was
                                   // pending; a later watch arms it again.
                                   if (!(watch->what & CURL_POLL_IN)) return;
                                   act(watch->socket, CURL_CSELECT_IN);
                                   // act can run unwatch for this very socket, so removed is
                                   // checked a second time.
                                   if (!watch->removed) arm(watch);
                                 });
  }
  if ((watch->what & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                 [this, watch](const std::error_code& error) {
                                   watch->writing = false;
                                   if (error || watch->removed) return;
                                   if (!(watch->what & CURL_POLL_OUT)) return;
                                   act(watch->socket, CURL_CSELECT_OUT);
                                   if (!watch->removed) arm(watch);
                                 });
  }
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  const CURLMcode code = curl_multi_socket_action(multi_, socket, events, &running);
  // Drained before the error is handled, so transfers that did finish get their real result.
  drain();
  if (code != CURLM_OK)
    abandon_all(multi_error("libcurl treibt die Uebertragungen nicht weiter", code));
}

// A multi handle that failed in its state (out of memory) would leave its
// transfers waiting for ever: each is ended instead.
void CurlMulti::abandon_all(Error why) {
  // A copy, because remove and the completions change easies_ during the loop.
  const std::vector<CURL*> easies{easies_.begin(), easies_.end()};
  for (CURL* easy : easies) {
    if (!easies_.contains(easy)) continue;  // an earlier one's end removed it
    // Removed before the completion is told, so that on_abandoned may add the handle again.
    remove(easy);
    void* completion = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &completion);
    if (completion != nullptr) static_cast<CurlCompletion*>(completion)->on_abandoned(why);
  }
}

void CurlMulti::drain() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Both fields are copied out first: on_done may remove the handle, and the message does not
    // survive that. drain itself removes nothing, so a finished handle blocks close_connections
    // until remove is called.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    void* completion = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &completion);
    if (completion != nullptr) static_cast<CurlCompletion*>(completion)->on_done(result);
  }
}

}  // namespace vandrell
