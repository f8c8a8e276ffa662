#include "support/https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vandrell::testing {
namespace {

struct Child {
  pid_t pid;
  int out;  // read end of the child's standard output
};

Child spawn(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  return {pid, pipe_fds[0]};
}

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

HttpsServer::HttpsServer(ServerOptions options) : tls_(!options.proxy && !options.plain) {
  const std::string script =
      (std::filesystem::path{VANDRELL_SOURCE_DIR} / "tests" / "servers" / "https_server.py")
          .string();
  std::vector<std::string> args{"python3", script};
  if (options.proxy) args.push_back("--proxy");
  if (options.plain) args.push_back("--plain");
  if (!options.root.empty()) args.insert(args.end(), {"--root", options.root.string()});
  if (!options.cert.empty()) args.insert(args.end(), {"--cert", options.cert});
  if (!options.key.empty()) args.insert(args.end(), {"--key", options.key});
  const Child child = spawn(args);
  pid_ = child.pid;
  const std::string line = read_line(child.out, 10'000);
  ::close(child.out);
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

ProcessResult run_process(const std::vector<std::string>& args) {
  const Child child = spawn(args);
  ProcessResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string vandrelld_path() {
  return std::string{VANDRELL_BINARY_DIR} + "/vandrelld";
}

}  // namespace vandrell::testing
