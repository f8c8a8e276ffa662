// The loopback HTTPS server of tests/servers/https_server.py (or its
// CONNECT-proxy mode), started for the fixture's lifetime.
// Throws std::runtime_error when a process cannot be started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace vandrell::testing {

struct ServerOptions {
  std::filesystem::path root;  // folder served as files; empty: scripted paths only
  bool proxy = false;          // a plain-HTTP CONNECT proxy instead
  bool plain = false;          // the same paths over plain HTTP
  bool both = false;           // TLS and plain HTTP on one port
  std::string cert;            // PEM files; empty: tests/data/server.pem and its key
  std::string key;
  std::string acct;  // the account verify_credentials names; empty: "anna"
  int port = 0;      // 0: any free port
  // When set, the server checks it as an instance does: an /api/ GET
  // without "Authorization: Bearer {token}" answers 401 (the public
  // instance description aside), and a served file outside /api/ (a
  // picture) that carries any Authorization answers 400.
  std::string token;
  // A JSON file, read at each request, that changes the OAuth answers
  // (see tests/servers/https_server.py); empty: none.
  std::filesystem::path oauth_answers;

  static ServerOptions serving(std::filesystem::path root) {
    ServerOptions options;
    options.root = std::move(root);
    return options;
  }
  // `root` served to requests that carry `token`.
  static ServerOptions serving(std::filesystem::path root, std::string token) {
    ServerOptions options = serving(std::move(root));
    options.token = std::move(token);
    return options;
  }
  static ServerOptions plain_http() {
    ServerOptions options;
    options.plain = true;
    return options;
  }
  static ServerOptions tls_and_plain() {
    ServerOptions options;
    options.both = true;
    return options;
  }
  static ServerOptions connect_proxy() {
    ServerOptions options;
    options.proxy = true;
    return options;
  }
  static ServerOptions with_cert(std::string cert, std::string key) {
    ServerOptions options;
    options.cert = std::move(cert);
    options.key = std::move(key);
    return options;
  }
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerOptions options = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT" (or another host name), as account.json's "instance".
  std::string instance(std::string_view host = "127.0.0.1") const;
  // "https://127.0.0.1:PORT" + path ("http://" in proxy and plain mode).
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = true;
};

// The test server's data directory (certificates and keys).
std::filesystem::path test_data_dir();

}  // namespace vandrell::testing
