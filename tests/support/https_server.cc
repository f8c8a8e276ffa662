/*
 * Runs the Python test server as a child process for as long as the object lives. The constructor
 * turns the options into arguments, starts the script and waits for the port number on a pipe;
 * instance() and url() build addresses from that port.
 */
#include "support/https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace vandrell::testing {
namespace {

// The timeout holds for each byte, not for the whole line. On a timeout, end of file or error,
// what has come so far is returned without its newline.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || ::read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

}  // namespace

std::filesystem::path test_data_dir() {
  return std::filesystem::path{VANDRELL_SOURCE_DIR} / "tests" / "data";
}

// The `both` option leaves tls_ set, so url() then gives https addresses.
HttpsServer::HttpsServer(ServerOptions options) : tls_(!options.proxy && !options.plain) {
  const std::string script =
      (std::filesystem::path{VANDRELL_SOURCE_DIR} / "tests" / "servers" / "https_server.py")
          .string();
  std::vector<std::string> args{"python3", script};
  if (options.proxy) args.push_back("--proxy");
  if (options.plain) args.push_back("--plain");
  if (options.both) args.push_back("--both");
  if (!options.root.empty()) args.insert(args.end(), {"--root", options.root.string()});
  if (!options.cert.empty()) args.insert(args.end(), {"--cert", options.cert});
  if (!options.key.empty()) args.insert(args.end(), {"--key", options.key});
  if (!options.acct.empty()) args.insert(args.end(), {"--acct", options.acct});
  if (options.port != 0) args.insert(args.end(), {"--port", std::to_string(options.port)});
  if (!options.token.empty()) args.insert(args.end(), {"--token", options.token});
  if (!options.oauth_answers.empty()) {
    args.insert(args.end(), {"--oauth-answers", options.oauth_answers.string()});
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent's write end is closed straight afterwards; while it stayed open, a child that died
  // early would bring no end of file, only the timeout.
  pid_ = start_process(args, pipe_fds[1]);
  ::close(pipe_fds[1]);
  const std::string line = read_line(pipe_fds[0], 10'000);
  ::close(pipe_fds[0]);
  // stoi throws on an empty or non-numeric line. The child is then killed and reaped here, as the
  // destructor will not run.
  try {
    port_ = std::stoi(line);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("test server did not start: " + line);
  }
}

HttpsServer::~HttpsServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string HttpsServer::instance(std::string_view host) const {
  return std::string{host} + ":" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
  return (tls_ ? "https://" : "http://") + instance(host) + std::string{path};
}

}  // namespace vandrell::testing
