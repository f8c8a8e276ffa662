// The HTTP side of the settings page: a blocking server on 127.0.0.1 at a
// free port, answering only under /SECRET/, with the guards that decide
// where the token goes:
//
//   a path outside /SECRET/                      404, nothing else
//   Host other than exactly 127.0.0.1:PORT       421
//   an Origin other than http://127.0.0.1:PORT   403 ("null" passes: it is
//                                                what a browser sends under
//                                                no-referrer, see below)
//   GET or HEAD on a path that changes something 405 (so is any other
//                                                method than its own)
//   POST without the form's per-run token        403 (compared in constant time)
//   a request head over 8 KiB                    431
//   a body over 64 KiB                           413
//   a fifth connection at once                   503
//   a request not complete within 10 s           connection closed
//   a successful POST                            303 to /SECRET/
//
// Every answer carries the headers of kPageHeaders and no CORS header; one
// request per connection. The head is read and bounded here before
// cpp-httplib parses it: the library bounds single header lines only.
// Handlers run on the server's own threads, one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vandrell {

inline constexpr std::pair<std::string_view, std::string_view> kPageHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
     "frame-ancestors 'none'; base-uri 'none'"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

struct PageLimits {
  std::size_t head = 8192;
  std::size_t body = 65536;
  int connections = 4;
  std::chrono::milliseconds request{10'000};
};

// The first value of each form field.
using FormFields = std::map<std::string, std::string>;

// What a POST yields: by default the 303 back to the page; a page of its
// own otherwise (the last one, after "Fertig").
struct PostAnswer {
  std::string html;  // empty: 303 to /SECRET/
};

struct PageRoutes {
  // The page, for GET and HEAD on /SECRET/.
  std::function<std::string()> page;
  // A POST on /SECRET/{action} that passed every guard; `action` is one of
  // kActions (konto/page_html.h).
  std::function<PostAnswer(std::string_view action, const FormFields& fields)> post;
};

class PageHttp {
 public:
  // Binds 127.0.0.1 at a free port; `secret` is the path's secret and
  // `form_token` the token every POST must carry.
  static Result<std::unique_ptr<PageHttp>> bind(PageRoutes routes, std::string secret,
                                                std::string form_token, PageLimits limits = {});
  ~PageHttp();
  PageHttp(const PageHttp&) = delete;
  PageHttp& operator=(const PageHttp&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT/SECRET/"
  std::string address() const;
  // Serves until stop(); every request that is being answered then is
  // answered first. Blocks.
  void serve();
  // Ends serve(); from any thread, as often as needed. It acts once
  // serve() has begun: until then the caller asks again.
  void stop();
  // When the last connection came, and whether one is open now.
  std::chrono::steady_clock::time_point last_request() const;
  bool busy() const;

  struct Server;
  explicit PageHttp(std::unique_ptr<Server> server);

 private:
  std::unique_ptr<Server> server_;
};

// Equal texts, compared in a time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vandrell
