// Move-only owners of libcurl's plain handles: an easy handle, a header
// list, a URL handle and a share handle. Each frees its handle on
// destruction; none is thread-aware (loop thread only, like everything
// that uses them).
#pragma once

#include <string>
#include <utility>

#include <curl/curl.h>

namespace vandrell {

class CurlEasy {
 public:
  static CurlEasy make() { return CurlEasy{curl_easy_init()}; }
  CurlEasy(CurlEasy&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlEasy& operator=(CurlEasy&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~CurlEasy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CURL* get() const { return handle_; }

 private:
  explicit CurlEasy(CURL* handle) : handle_(handle) {}
  CURL* handle_;
};

class CurlSlist {
 public:
  CurlSlist() = default;
  CurlSlist(CurlSlist&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  CurlSlist& operator=(CurlSlist&& other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~CurlSlist() { curl_slist_free_all(list_); }

  // False when libcurl could not copy the line.
  bool append(const std::string& line) {
    curl_slist* longer = curl_slist_append(list_, line.c_str());
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

class CurlUrl {
 public:
  static CurlUrl make() { return CurlUrl{curl_url()}; }
  CurlUrl(CurlUrl&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlUrl& operator=(CurlUrl&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~CurlUrl() { curl_url_cleanup(handle_); }
  CURLU* get() const { return handle_; }

 private:
  explicit CurlUrl(CURLU* handle) : handle_(handle) {}
  CURLU* handle_;
};

// A share handle that keeps TLS sessions: an easy handle that names it
// offers a session that the same host, port and server name gave before,
// and stores the new one it gets. It must outlive every easy handle that
// names it. No lock functions: only the loop thread touches it (the
// resolver's threads never do).
class CurlTlsSessions {
 public:
  // A null handle when libcurl cannot make one.
  static CurlTlsSessions make() {
    CURLSH* share = curl_share_init();
    if (share != nullptr &&
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl_share_cleanup(share);
      share = nullptr;
    }
    return CurlTlsSessions{share};
  }
  CurlTlsSessions(CurlTlsSessions&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  CurlTlsSessions& operator=(CurlTlsSessions&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~CurlTlsSessions() {
    if (handle_ != nullptr) curl_share_cleanup(handle_);
  }
  CURLSH* get() const { return handle_; }

 private:
  explicit CurlTlsSessions(CURLSH* handle) : handle_(handle) {}
  CURLSH* handle_;
};

}  // namespace vandrell
