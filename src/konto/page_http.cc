// cpp-httplib does the parsing, the form decoding and the answers; this
// file reads and bounds the head itself, keeps the whole request within
// its time, counts the connections and applies the guards before any
// handler runs.
#include "konto/page_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/file.h"
#include "konto/page_html.h"

// Header-only, without TLS, zlib or brotli: the page is plain HTTP on
// loopback. A urlencoded form may be as large as any body.
#define CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH 65536
#include <httplib.h>

namespace vandrell {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `sock` is ready for `events`; false once `deadline` passed,
// or once `stop` (when given) is readable: the server is ending.
bool wait_socket(int sock, short events, Clock::time_point deadline, int stop = -1) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entries[2] = {{sock, events, 0}, {stop, POLLIN, 0}};
    const int ready = ::poll(entries, stop < 0 ? 1 : 2, static_cast<int>(left.count()));
    if (ready > 0) return entries[1].revents == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool send_all(int sock, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_socket(sock, POLLOUT, deadline)) return false;
    const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// An answer without a body, for the refusals made before the library
// sees the request.
std::string bare_answer(int status, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string{reason} + "\r\n";
  for (const auto& [name, value] : kPageHeaders) {
    out += std::string{name} + ": " + std::string{value} + "\r\n";
  }
  return out + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// Where the head ends (after its empty line) in `bytes`, searching from
// `from`; npos while it does not.
std::size_t head_end(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

enum class HeadRead { kComplete, kTooLarge, kGone };

// Reads until the head is complete; what came after it stays in `bytes`.
HeadRead read_head(int sock, std::string& bytes, std::size_t limit, Clock::time_point deadline,
                   int stop) {
  char buffer[4096];
  for (;;) {
    const std::size_t searched = bytes.size() < 2 ? 0 : bytes.size() - 2;
    if (!wait_socket(sock, POLLIN, deadline, stop)) return HeadRead::kGone;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HeadRead::kGone;
    bytes.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = head_end(bytes, searched);
    if (end != std::string_view::npos)
      return end <= limit ? HeadRead::kComplete : HeadRead::kTooLarge;
    if (bytes.size() > limit) return HeadRead::kTooLarge;
  }
}

// The connection as the library reads it: first the bytes read already,
// then the socket, and nothing at all once the request's time is up (a
// read that times out also ends every write, so the connection closes
// without an answer).
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::string buffered, Clock::time_point deadline, int stop)
      : sock_(sock), buffered_(std::move(buffered)), deadline_(deadline), stop_(stop) {}

  bool is_readable() const override { return !expired_; }
  bool is_writable() const override { return !expired_; }

  ssize_t read(char* ptr, size_t size) override {
    if (position_ < buffered_.size()) {
      const std::size_t n = std::min(size, buffered_.size() - position_);
      std::copy_n(buffered_.data() + position_, n, ptr);
      position_ += n;
      return static_cast<ssize_t>(n);
    }
    if (expired_ || !wait_socket(sock_, POLLIN, deadline_, stop_)) {
      expired_ = true;
      return -1;
    }
    for (;;) {
      const ssize_t n = ::recv(sock_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (expired_) return -1;
    // Writing has its own time: the request is complete by now.
    const auto write_deadline = Clock::now() + std::chrono::seconds(10);
    if (!send_all(sock_, std::string_view{ptr, size}, write_deadline)) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_remote_ip_and_port(sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_local_ip_and_port(sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  int sock_;
  std::string buffered_;
  std::size_t position_ = 0;
  Clock::time_point deadline_;
  int stop_;
  bool expired_ = false;
};

// Reads what the client still sends, briefly, after our answer: closing
// a socket with unread bytes resets the connection, and the client may
// then lose the answer. Room for a body well past the limit we refused,
// since the client sends it whole before it reads our answer.
constexpr std::size_t kMostDrained = 256 * 1024;

void close_gently(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  char buffer[4096];
  std::size_t drained = 0;
  while (drained < kMostDrained && wait_socket(sock, POLLIN, deadline)) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(sock);
}

// Our own origin, or "null": under "Referrer-Policy: no-referrer" a
// browser sends "Origin: null" with every form it posts (the Fetch
// standard's rule), so the page's own forms arrive so. "null" names no
// site; the form's token is what proves the page.
bool own_origin(const std::string& origin, const std::string& authority) {
  return origin == "http://" + authority || origin == "null";
}

bool is_action(std::string_view rest) {
  for (const std::string_view action : kActions) {
    if (rest == action) return true;
  }
  return false;
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

struct PageHttp::Server final : httplib::Server {
  Server(PageRoutes routes, std::string secret, std::string form_token, PageLimits limits)
      : routes_(std::move(routes)),
        base_("/" + secret + "/"),
        form_token_(std::move(form_token)),
        limits_(limits) {
    // The library owns the queue it makes through this factory.
    new_task_queue = [] { return new httplib::ThreadPool(8); };
    httplib::Headers headers;
    for (const auto& [name, value] : kPageHeaders) headers.emplace(name, value);
    set_default_headers(std::move(headers));
    set_payload_max_length(limits_.body);
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      return guard(request, response) ? HandlerResponse::Unhandled : HandlerResponse::Handled;
    });
    Get(".*", [this](const httplib::Request&, httplib::Response& response) { page(response); });
    Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      post(request, response);
    });
    // No text of an exception goes out.
    set_exception_handler([](const httplib::Request&, httplib::Response& response,
                             std::exception_ptr) { response.status = 500; });
  }

  bool process_and_close_socket(socket_t sock) override {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);  // a browser started now must not hold it
    const auto start = Clock::now();
    last_request_.store(start.time_since_epoch().count());
    const int open = ++open_;
    const auto deadline = start + limits_.request;
    if (open > limits_.connections) {
      static_cast<void>(send_all(sock, bare_answer(503, "Service Unavailable"), deadline));
    } else {
      serve_connection(sock, deadline);
    }
    // The answer is out: the drain of what the client still sends holds no
    // slot, or a client's quick next request could find the page full.
    --open_;
    close_gently(sock);
    return true;
  }

  void serve_connection(int sock, Clock::time_point deadline) {
    std::string bytes;
    switch (read_head(sock, bytes, limits_.head, deadline, stop_read_.get())) {
      case HeadRead::kGone:
        return;
      case HeadRead::kTooLarge:
        static_cast<void>(
            send_all(sock, bare_answer(431, "Request Header Fields Too Large"), deadline));
        return;
      case HeadRead::kComplete:
        break;
    }
    DeadlineStream stream{sock, std::move(bytes), deadline, stop_read_.get()};
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }

  // The guards that need no body, in the order of the table.
  bool guard(const httplib::Request& request, httplib::Response& response) const {
    if (!request.path.starts_with(base_)) return refuse(response, 404);
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    if (request.get_header_value_count("Host") != 1 ||
        request.get_header_value("Host") != authority) {
      return refuse(response, 421);
    }
    if (request.has_header("Origin") &&
        (request.get_header_value_count("Origin") != 1 ||
         !own_origin(request.get_header_value("Origin"), authority))) {
      return refuse(response, 403);
    }
    const std::string_view rest = std::string_view{request.path}.substr(base_.size());
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (rest.empty()) return reading || refuse(response, 405);
    if (!is_action(rest)) return refuse(response, 404);
    return request.method == "POST" || refuse(response, 405);
  }

  static bool refuse(httplib::Response& response, int status) {
    response.status = status;
    return false;
  }

  void page(httplib::Response& response) {
    const std::lock_guard<std::mutex> one_at_a_time{handlers_};
    response.set_content(routes_.page(), "text/html; charset=utf-8");
  }

  void post(const httplib::Request& request, httplib::Response& response) {
    // The form's fields come from the body alone: a token in the query
    // would be one that a link can carry.
    httplib::Params body;
    if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      httplib::detail::parse_query_text(request.body, body);
    }
    const auto [first, last] = body.equal_range(std::string{kFormTokenField});
    if (first == last || std::next(first) != last || !same_secret(first->second, form_token_)) {
      response.status = 403;
      return;
    }
    FormFields fields;
    for (const auto& [name, value] : body) fields.emplace(name, value);
    const std::string_view action = std::string_view{request.path}.substr(base_.size());
    const std::lock_guard<std::mutex> one_at_a_time{handlers_};
    const PostAnswer answer = routes_.post(action, fields);
    if (answer.html.empty()) {
      response.status = 303;
      response.set_header("Location", base_);
    } else {
      response.set_content(answer.html, "text/html; charset=utf-8");
    }
  }

  PageRoutes routes_;
  std::string base_;
  std::string form_token_;
  PageLimits limits_;
  int port_ = 0;
  std::atomic<int> open_{0};
  std::atomic<bool> stopped_{false};
  // Readable once the server ends: a connection that has not sent its
  // request by then (a browser opens spare ones) is closed at once.
  FileDescriptor stop_read_;
  FileDescriptor stop_write_;
  std::atomic<Clock::rep> last_request_{Clock::now().time_since_epoch().count()};
  std::mutex handlers_;
};

PageHttp::PageHttp(std::unique_ptr<Server> server) : server_(std::move(server)) {}

PageHttp::~PageHttp() = default;

Result<std::unique_ptr<PageHttp>> PageHttp::bind(PageRoutes routes, std::string secret,
                                                 std::string form_token, PageLimits limits) {
  auto server =
      std::make_unique<Server>(std::move(routes), std::move(secret), std::move(form_token), limits);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error("pipe", errno);
  server->stop_read_ = FileDescriptor{ends[0]};
  server->stop_write_ = FileDescriptor{ends[1]};
  const int port = server->bind_to_any_port("127.0.0.1", AI_NUMERICHOST | AI_PASSIVE);
  if (port <= 0) return Error{"kein Port auf 127.0.0.1 frei", os_error(errno)};
  server->port_ = port;
  return std::make_unique<PageHttp>(std::move(server));
}

int PageHttp::port() const {
  return server_->port_;
}

std::string PageHttp::address() const {
  return "http://127.0.0.1:" + std::to_string(server_->port_) + server_->base_;
}

void PageHttp::serve() {
  server_->listen_after_bind();
}

void PageHttp::stop() {
  // The library's stop acts only on a running server, and only once (a
  // second call fails its assertion): until serve() runs, a call does
  // nothing, and the caller asks again.
  if (!server_->is_running() || server_->stopped_.exchange(true)) return;
  const char byte = 0;
  static_cast<void>(::write(server_->stop_write_.get(), &byte, 1));
  server_->stop();
}

std::chrono::steady_clock::time_point PageHttp::last_request() const {
  return Clock::time_point{Clock::duration{server_->last_request_.load()}};
}

bool PageHttp::busy() const {
  return server_->open_.load() > 0;
}

}  // namespace vandrell
