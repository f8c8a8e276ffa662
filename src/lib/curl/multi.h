// libcurl's multi-socket interface driven by the Asio loop: curl names the
// sockets and the one timeout it wants watched, the loop reports readiness
// back, and finished transfers are handed to their CurlCompletion. The
// multi handle also keeps the pool of idle connections, until
// close_connections() empties it.
//
// Loop thread only. curl owns the descriptors: they are watched through
// stream_descriptors that are released, never closed. A CurlCompletion is
// called from the loop (never from inside a curl callback) and may remove
// or re-add its easy handle there. Not movable: curl keeps its address.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <curl/curl.h>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "base/error.h"

namespace vandrell {

// What an easy handle's CURLOPT_PRIVATE points to. Exactly one of the two
// ends each membership.
class CurlCompletion {
 public:
  virtual void on_done(CURLcode result) = 0;
  // The multi handle failed and can drive the transfer no further.
  virtual void on_abandoned(Error why) = 0;

 protected:
  ~CurlCompletion() = default;
};

class CurlMulti {
 public:
  static Result<std::unique_ptr<CurlMulti>> make(asio::io_context& loop);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Starts driving `easy`; its CURLOPT_PRIVATE must be a CurlCompletion*
  // that outlives its membership.
  Status add(CURL* easy);
  // Stops driving `easy`; an unfinished transfer is abandoned.
  void remove(CURL* easy);

  // Closes every connection of the pool. libcurl 7.88 has no call that
  // closes idle connections, so the multi handle is made anew; what the
  // easy handles share (TLS sessions) is not the multi handle's and
  // stays. Refused (false) while an easy handle is added, or when no new
  // handle can be made: then the pool stays as it was.
  bool close_connections();

 private:
  struct SocketWatch;
  CurlMulti(asio::io_context& loop, CURLM* multi);

  Status configure(CURLM* multi);
  void forget_sockets();
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self,
                       void* socket_data) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* self) noexcept;
  int set_timer(long timeout_ms);
  void watch(curl_socket_t socket, int what);
  void unwatch(curl_socket_t socket);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void act(curl_socket_t socket, int events);
  void drain();
  void abandon_all(Error why);

  asio::io_context& loop_;
  asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> watches_;
  std::unordered_set<CURL*> easies_;  // those added and not yet removed
  CURLM* multi_;  // cleaned up first in the destructor: it still calls on_socket
};

}  // namespace vandrell
