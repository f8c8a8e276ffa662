// Move-only owners of libcurl's plain handles: an easy handle, a header
// list, a URL handle and a share handle. Each frees its handle on
// destruction; none is thread-aware (loop thread only, like everything
// that uses them).
#pragma once

#include <string>
#include <utility>

#include <curl/curl.h>

#include "base/error.h"

namespace vandrell {

class CurlEasy {
 public:
  static Result<CurlEasy> make() {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return Error{"kein Speicher fuer den curl-Handle"};
    return CurlEasy{handle};
  }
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
  static Result<CurlUrl> make() {
    CURLU* handle = curl_url();
    if (handle == nullptr) return Error{"kein Speicher fuer den curl-URL-Handle"};
    return CurlUrl{handle};
  }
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

// The name of `option` as libcurl's headers spell it, e.g. "CURLOPT_URL".
std::string easy_option_name(CURLoption option);

// Sets `option` on `easy`; the error names the option and libcurl's reason.
template <class Value>
Status set_easy_option(CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code == CURLE_OK) return Ok{};
  return Error{"libcurl lehnt " + easy_option_name(option) + " ab: " + curl_easy_strerror(code)};
}

// A share handle that keeps TLS sessions: an easy handle that names it
// offers a session that the same host, port and server name gave before,
// and stores the new one it gets. It must outlive every easy handle that
// names it. No lock functions: only the loop thread touches it (the
// resolver's threads never do).
class CurlTlsSessions {
 public:
  static Result<CurlTlsSessions> make() {
    CURLSH* share = curl_share_init();
    if (share == nullptr) return Error{"kein Speicher fuer den curl-Share-Handle"};
    CurlTlsSessions sessions{share};
    const CURLSHcode code = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (code != CURLSHE_OK) {
      return Error{std::string{"libcurl teilt keine TLS-Sitzungen: "} + curl_share_strerror(code)};
    }
    return sessions;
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
