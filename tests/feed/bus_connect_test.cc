/*
 * Runs the connect and the name claim against servers that refuse one or the other, and sends one
 * item over TCP. Each test sets up its server first, then drives the coroutines to their end on
 * its own loop; the refusals are recognised by the D-Bus error name at the head of the message.
 * The server that refuses authentication is a bare socket with a thread, the others are private
 * buses.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "feed/feed.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

// Connecting and claiming on buses set up unlike the phone's: a policy
// that refuses our name, a server that refuses us, a bus on TCP.
namespace vandrell {
namespace {

using testing::ChildProcess;
using testing::PrivateBus;
using testing::run_until_done;
using testing::TempHome;

asio::awaitable<Result<std::int64_t>> send_item(BusConnection bus) {
  Result<FeedProxy> proxy = co_await open_event_feed(bus);
  if (!proxy) co_return proxy.error();
  FeedItem item;
  item.title = "Anna";
  co_return co_await add_feed_item(*proxy, item, "vandrell", "Mastodon");
}

TEST(FeedBusPolicy, RefusedClaimIsAnErrorNamingTheBussError) {
  PrivateBus bus{{.tcp = false, .extra_policy = "<deny own=\"org.quorlin.Vandrell\"/>"}};
  asio::io_context loop{1};
  Result<BusConnection> connection = run_until_done(loop, connect_bus(loop, bus.address()));
  ASSERT_TRUE(connection.ok()) << error_chain(connection.error());
  const Result<std::uint32_t> claimed = run_until_done(loop, claim_bus_name(*connection));
  ASSERT_FALSE(claimed.ok()) << *claimed;
  EXPECT_TRUE(claimed.error().message().starts_with("org.freedesktop.DBus.Error.AccessDenied: "))
      << claimed.error().message();
}

// A Unix socket whose server rejects every AUTH command, on a thread.
class RejectingServer {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns.
  explicit RejectingServer(const std::filesystem::path& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back: address was zeroed, so the text stays terminated even if the path is
    // cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
      throw std::runtime_error("cannot listen on " + path.string());
    }
    // The thread takes the listener over and closes it; it serves one client and ends when that
    // client hangs up.
    thread_ = std::thread([listener] {
      const int peer = ::accept(listener, nullptr, nullptr);
      char buffer[512];
      for (ssize_t got; (got = ::read(peer, buffer, sizeof buffer)) > 0;) {
        const std::string text(buffer, static_cast<std::size_t>(got));
        // One read can hold several AUTH commands, and each gets its own answer.
        for (std::size_t at = text.find("AUTH"); at != std::string::npos;
             at = text.find("AUTH", at + 1)) {
          const std::string_view rejected = "REJECTED EXTERNAL\r\n";
          // Without MSG_NOSIGNAL a client that has already gone would end the whole test program
          // by SIGPIPE.
          if (::send(peer, rejected.data(), rejected.size(), MSG_NOSIGNAL) < 0) break;
        }
      }
      ::close(peer);
      ::close(listener);
    });
  }
  // Blocks until a client has come and gone, so a test has to connect once before the server is
  // destroyed.
  ~RejectingServer() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(FeedBusAuth, RejectedAuthenticationFailsTheConnect) {
  TempHome home;
  const std::filesystem::path socket = home.path() / "bus";
  // Declared before the loop and the connection, so both are gone by the time the destructor
  // joins.
  RejectingServer server{socket};
  asio::io_context loop{1};
  const Result<BusConnection> bus =
      run_until_done(loop, connect_bus(loop, "unix:path=" + socket.string()));
  ASSERT_FALSE(bus.ok());
  EXPECT_TRUE(bus.error().message().starts_with("org.freedesktop.DBus.Error.AuthFailed: "))
      << bus.error().message();
}

TEST(FeedBusTcp, ItemsTravelOverTcpToo) {
  PrivateBus bus{{.tcp = true, .extra_policy = ""}};
  ASSERT_TRUE(bus.address().starts_with("tcp:")) << bus.address();
  ChildProcess standin = bus.start_standin({"--reply", "7"});
  asio::io_context loop{1};
  Result<BusConnection> connection = run_until_done(loop, connect_bus(loop, bus.address()));
  ASSERT_TRUE(connection.ok()) << error_chain(connection.error());
  const Result<std::int64_t> number = run_until_done(loop, send_item(*connection));
  ASSERT_TRUE(number.ok()) << error_chain(number.error());
  EXPECT_EQ(*number, 7);
}

}  // namespace
}  // namespace vandrell
