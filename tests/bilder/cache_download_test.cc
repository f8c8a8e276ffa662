// Downloads of the image cache against the loopback TLS server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "base/json.h"
#include "bilder/cache.h"
#include "daemon/log.h"
#include "support/curl_global.h"
#include "support/https_server.h"
#include "support/run_loop.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::read_text;
using testing::run_loop;
using testing::TempHome;
using testing::write_text;

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// A port on loopback on which nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class Download : public ::testing::Test {
 protected:
  std::string cached(const std::string& url) { return run_loop(loop, cached_image(url, budget)); }

  static fs::path target(const std::string& url) { return cache_dir() / cache_file_name(url); }
  static fs::path part(const std::string& url) {
    return fs::path(target(url)).replace_extension("teil");
  }

  // The log's messages, without their time of day.
  static std::vector<std::string> logged() {
    std::vector<std::string> messages;
    std::string text = read_text(log_path());
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      messages.push_back(text.substr(start + 9, end - start - 9));
    }
    return messages;
  }

  // How many requests the server saw for paths starting with `prefix`.
  int requests_for(const std::string& prefix) {
    const auto body = run_loop(loop, [this]() -> asio::awaitable<std::string> {
      HttpRequest request{server.url("/_/log"), std::nullopt};
      auto response = co_await budget.client.send(std::move(request));
      if (!response) co_return std::string{};
      auto text = co_await response->read_all();
      co_return text ? *text : std::string{};
    }());
    int count = 0;
    const Result<Json> paths = parse_json(body);
    EXPECT_TRUE(paths.ok()) << body;
    if (!paths) return -1;
    for (const auto& path : *paths) count += path.get<std::string>().starts_with(prefix);
    return count;
  }

  TempHome home;
  HttpsServer server;
  asio::io_context loop;
  asio::thread_pool workers{1};
  ImageBudget budget{make_client(testing::curl_global(), loop).value(), 20, &workers, &write_log};
};

TEST_F(Download, StoresTheBodyOnceAndReusesIt) {
  for (asio::thread_pool* pool : {&workers, static_cast<asio::thread_pool*>(nullptr)}) {
    budget.workers = pool;
    const std::string url = server.url(pool ? "/_/bytes?size=524288" : "/_/bytes?size=700");
    const std::string path = cached(url);
    EXPECT_EQ(path, target(url).string());
    EXPECT_EQ(read_text(path), pattern_bytes(pool ? 524288 : 700));
    EXPECT_FALSE(fs::exists(part(url)));
    EXPECT_EQ(cached(url), path);
  }
  EXPECT_EQ(budget.remaining, 18u);
  EXPECT_EQ(requests_for("/_/bytes"), 2);
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(Download, BudgetOfOneFetchesOnlyTheFirstPicture) {
  budget.remaining = 1;
  EXPECT_NE(cached(server.url("/_/bytes?size=10")), "");
  EXPECT_EQ(cached(server.url("/_/bytes?size=11")), "");
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_EQ(requests_for("/_/bytes"), 1);
}

TEST_F(Download, PicturesAreFetchedWithoutTheToken) {
  const std::string path = cached(server.url("/_/echo"));
  ASSERT_NE(path, "");
  const Json headers = (*parse_json(read_text(path)))["headers"];
  EXPECT_FALSE(headers.contains("authorization")) << headers.dump();
  EXPECT_EQ(headers["user-agent"], "vandrell (Harmattan)");
}

struct RefusedCase {
  std::string path;
  std::string message;  // after "Bild: "; a trailing "*" matches any rest
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.path;
}

class Refused : public Download, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, LogsAndLeavesNoFile) {
  const std::string url = server.url(GetParam().path);
  EXPECT_EQ(cached(url), "");
  EXPECT_EQ(budget.remaining, 19u);
  EXPECT_FALSE(fs::exists(target(url)));
  EXPECT_FALSE(fs::exists(part(url)));
  std::string expected = "Bild: " + GetParam().message;
  if (expected.find("URL") != std::string::npos) expected.replace(expected.find("URL"), 3, url);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"/_/bytes?size=524289", "524289 Bytes, zu gross"},
        RefusedCase{"/_/bytes?size=524289&chunked=1", "zu gross"},
        RefusedCase{"/_/status/404", "HTTP status client error (404 Not Found) for url (URL)"},
        RefusedCase{"/_/status/503?body=busy",
                    "HTTP status server error (503 Service Unavailable) for url (URL)"}));

TEST_F(Download, StreamedBodyOfExactlyTheLimitIsKept) {
  const std::string url = server.url("/_/bytes?size=524288&chunked=1");
  EXPECT_EQ(fs::file_size(cached(url)), kMaxPictureBytes);
}

TEST_F(Download, NoContentGivesAnEmptyPicture) {
  const std::string path = cached(server.url("/_/status/204"));
  ASSERT_NE(path, "");
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(Download, BrokenBodyLeavesTheDownloadFile) {
  const std::string url = server.url("/_/broken?declared=1000&sent=10");
  write_text(part(url), std::string(5000, 'z'));
  EXPECT_EQ(cached(url), "");
  ASSERT_TRUE(fs::exists(part(url)));
  EXPECT_LE(fs::file_size(part(url)), 10u);
  EXPECT_FALSE(fs::exists(target(url)));
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("Bild: request or response body error")) << logged()[0];
}

TEST_F(Download, UnreachableHostIsLoggedWithTheClientsChain) {
  const std::string url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/a.png";
  EXPECT_EQ(cached(url), "");
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("Bild: error sending request for url (" + url + "): "))
      << logged()[0];
}

TEST_F(Download, DirectoryInPlaceOfTheDownloadFile) {
  const std::string url = server.url("/_/bytes?size=10");
  fs::create_directories(part(url));
  EXPECT_EQ(cached(url), "");
  EXPECT_EQ(logged(), std::vector<std::string>{"Bild: Is a directory"});
}

// While the body trickles in, a directory takes the picture's name, so the
// final rename fails and the download file stays.
TEST_F(Download, DirectoryInPlaceOfThePicture) {
  const std::string url = server.url("/_/slow?pieces=4&delay=0.2");
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(loop);
        for (int tries = 0; tries < 300 && !fs::exists(part(url)); ++tries) {
          timer.expires_after(std::chrono::milliseconds(10));
          co_await timer.async_wait(asio::use_awaitable);
        }
        fs::create_directories(target(url) / "inside");
      },
      asio::detached);
  EXPECT_EQ(cached(url), "");
  EXPECT_TRUE(fs::exists(part(url)));
  EXPECT_EQ(logged(), std::vector<std::string>{"Bild: Is a directory"});
}

}  // namespace
}  // namespace vandrell
