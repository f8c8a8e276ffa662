#include "lib/curl/multi.h"

#include <asio/posix/stream_descriptor.hpp>

namespace vandrell {

struct CurlMulti::SocketWatch {
  SocketWatch(asio::io_context& loop, curl_socket_t socket)
      : descriptor(loop, socket), socket(socket) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int what = 0;  // CURL_POLL_IN, _OUT or _INOUT
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

Result<std::unique_ptr<CurlMulti>> CurlMulti::make(asio::io_context& loop) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return Error{"cannot create the curl multi handle"};
  std::unique_ptr<CurlMulti> self{new CurlMulti(loop, multi)};
  self->configure();
  return self;
}

CurlMulti::CurlMulti(asio::io_context& loop, CURLM* multi)
    : loop_(loop), timer_(loop), multi_(multi) {}

CurlMulti::~CurlMulti() {
  curl_multi_cleanup(multi_);
  forget_sockets();
}

void CurlMulti::configure() {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Idle connections are closed by close_connections() (or their age
  // limit), never because too many of them wait in the pool.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1000L);
}

// curl has closed its sockets: stop watching them without closing again.
void CurlMulti::forget_sockets() {
  for (auto& [socket, watch] : watches_) {
    watch->removed = true;
    watch->descriptor.release();
  }
  watches_.clear();
}

bool CurlMulti::add(CURL* easy) {
  added_.insert(easy);
  if (curl_multi_add_handle(multi_, easy) == CURLM_OK) return true;
  added_.erase(easy);
  return false;
}

void CurlMulti::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  added_.erase(easy);
}

bool CurlMulti::close_connections() {
  if (!added_.empty()) return false;
  CURLM* fresh = curl_multi_init();
  if (fresh == nullptr) return false;
  curl_multi_cleanup(multi_);
  forget_sockets();
  // A timeout the old handle asked for means nothing to the new one.
  timer_.cancel();
  multi_ = fresh;
  configure();
  return true;
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept {
  try {
    auto* multi = static_cast<CurlMulti*>(self);
    if (what == CURL_POLL_REMOVE) {
      multi->unwatch(socket);
    } else {
      multi->watch(socket, what);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  try {
    auto* multi = static_cast<CurlMulti*>(self);
    if (timeout_ms < 0) {
      multi->timer_.cancel();
      return 0;
    }
    // An expired timer still completes through the loop, never inside
    // this callback, so 0 ms is safe.
    multi->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    multi->timer_.async_wait([multi](const std::error_code& error) {
      if (!error) multi->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  } catch (...) {
    return -1;
  }
}

void CurlMulti::watch(curl_socket_t socket, int what) {
  auto found = watches_.find(socket);
  if (found == watches_.end()) {
    found = watches_.emplace(socket, std::make_shared<SocketWatch>(loop_, socket)).first;
  }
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
  if ((watch->what & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                 [this, watch](const std::error_code& error) {
                                   watch->reading = false;
                                   if (error || watch->removed) return;
                                   if (!(watch->what & CURL_POLL_IN)) return;
                                   act(watch->socket, CURL_CSELECT_IN);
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
  curl_multi_socket_action(multi_, socket, events, &running);
  drain();
}

void CurlMulti::drain() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    void* completion = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &completion);
    if (completion != nullptr) static_cast<CurlCompletion*>(completion)->on_done(result);
  }
}

}  // namespace vandrell
