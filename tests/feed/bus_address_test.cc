/*
 * Checks how a session bus address is found, which addresses are accepted and what happens when
 * none can be used. A fixture keeps an address file in a temporary home and clears the environment
 * variable; its tests run file texts and variable values through session_bus_address, and
 * connect_session_bus takes the same lookup on to a private bus. The transport tests hand
 * addresses straight to check_bus_address. The environment belongs to the whole process, so a
 * value set by one test stays until the next fixture is built.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "feed/bus_address.h"
#include "feed/feed.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

namespace vandrell {
namespace {

using testing::run_until_done;
using testing::TempHome;
using testing::write_text;

// An address file in a temporary directory, and no address in the
// environment unless a test sets one.
class AddressFile : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a value left by an earlier test in the same
  // process cannot win over the file.
  AddressFile() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  std::filesystem::path file() const { return home_.path() / "session_bus_address.user"; }
  std::optional<std::string> address_of(const std::string& text) {
    write_text(file(), text);
    return session_bus_address(file());
  }
  Result<BusConnection> connect() {
    return run_until_done(loop_, connect_session_bus(loop_, file()));
  }

  TempHome home_;
  asio::io_context loop_{1};
};

struct LineCase {
  std::string text;
  // Empty when no line of the text may be used.
  std::optional<std::string> address;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class AddressLines : public AddressFile, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AddressLines, GiveTheFirstUsableAddress) {
  EXPECT_EQ(address_of(GetParam().text), GetParam().address);
}

// A value runs from the first name in a line to the line's end. Blanks are trimmed first, Unicode
// ones too, then trailing semicolons, then one pair of equal quotes. So a value ending in quote,
// blank, semicolon keeps its quotes, because the blank left behind hides the closing one, and a
// lone quote is no pair. A value that ends up empty is passed over for a later line, while one
// byte that is not UTF-8 spoils the whole file, even after a usable line.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressLines,
    ::testing::Values(
        LineCase{"export DBUS_SESSION_BUS_ADDRESS='unix:abstract=/tmp/dbus-x,guid=0f0f';\n",
                 "unix:abstract=/tmp/dbus-x,guid=0f0f"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=unix:path=/x\r\n", "unix:path=/x"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=\nDBUS_SESSION_BUS_ADDRESS=''\n"
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/later\n",
                 "unix:path=/later"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS='unix:path=/x' ;\n", "'unix:path=/x' "},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=unix:path=/x;;;", "unix:path=/x"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=;;;\nDBUS_SESSION_BUS_ADDRESS=unix:path=/z",
                 "unix:path=/z"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS='", "'"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=\"unix:path=/q\"", "unix:path=/q"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS='unix:path=/q\"", "'unix:path=/q\""},
        LineCase{"DBUS_SESSION_BUS_ADDRESS='a'b'", "a'b"},
        LineCase{"MY_DBUS_SESSION_BUS_ADDRESS=unix:path=/x", "unix:path=/x"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=a DBUS_SESSION_BUS_ADDRESS=b",
                 "a DBUS_SESSION_BUS_ADDRESS=b"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=\xc2\xa0unix:path=/x\xe2\x80\x83 \t\n", "unix:path=/x"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=unix:path=/x\r", "unix:path=/x"},
        LineCase{"A=1\nDBUS_SESSION_BUS_ADDRESS=unix:path=/y", "unix:path=/y"},
        LineCase{"DBUS_SESSION_BUS_ADDRESS=unix:path=/x\n\xff\n", std::nullopt},
        LineCase{"", std::nullopt}, LineCase{"\n\n", std::nullopt},
        LineCase{"FOO=bar\ndbus_session_bus_address=unix:path=/x\n", std::nullopt}));

TEST_F(AddressFile, MissingOrStrangeFilesGiveNoAddress) {
  EXPECT_EQ(session_bus_address(file()), std::nullopt);  // missing
  std::filesystem::create_directories(file());
  EXPECT_EQ(session_bus_address(file()), std::nullopt);  // a directory
  std::filesystem::remove(file());
  // Anybody can put a FIFO into /tmp; reading must not wait for a writer.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer comes unless O_NONBLOCK is given; a blocking
  // reader would hang here and never reach the time check.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session_bus_address(file()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Has to go before the next write, since opening a FIFO for writing would wait for a reader.
  std::filesystem::remove(file());
  // Nor may a huge file (or a link to an endless device) be read whole.
  EXPECT_EQ(address_of("DBUS_SESSION_BUS_ADDRESS=unix:path=/x\n" + std::string(100000, '#')),
            std::nullopt);
  std::filesystem::remove(file());
  std::filesystem::create_symlink("/dev/zero", file());
  EXPECT_EQ(session_bus_address(file()), std::nullopt);
}

TEST_F(AddressFile, FileOfAnotherUserIsIgnored) {
  write_text(file(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/x\n");
  // Root can give the file to some other number; anyone else tries root, where chown normally
  // fails and the test is skipped. A group of -1 leaves the group alone.
  const uid_t other = ::geteuid() == 0 ? 4242 : 0;
  if (::chown(file().c_str(), other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give the file away without root";
  }
  EXPECT_EQ(session_bus_address(file()), std::nullopt);
}

TEST_F(AddressFile, EnvironmentComesFirstAndIsTakenAsItStands) {
  write_text(file(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/from-file\n");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
  EXPECT_EQ(session_bus_address(file()), "unix:path=/from-file");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/\xff", 1);
  // The byte 0xff occurs in no UTF-8 text, so the variable is passed over like the empty one
  // above.
  EXPECT_EQ(session_bus_address(file()), "unix:path=/from-file");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", " 'unix:path=/env' ", 1);
  // Blanks and quotes survive here, though the same value in the file would lose both.
  EXPECT_EQ(session_bus_address(file()), " 'unix:path=/env' ");
}

TEST_F(AddressFile, NoAddressAnywhereIsTheOneFixedError) {
  // Neither source exists here: the constructor cleared the variable and no file was written.
  const Result<BusConnection> bus = connect();
  ASSERT_FALSE(bus.ok());
  EXPECT_EQ(bus.error().message(), "kein Sitzungsbus -- steht die Oberflaeche schon?");
  EXPECT_EQ(bus.error().source(), nullptr);
}

TEST_F(AddressFile, ConnectsThroughTheFileOrTheEnvironment) {
  testing::PrivateBus bus;
  write_text(file(), "export DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "';\n");
  Result<BusConnection> through_file = connect();
  ASSERT_TRUE(through_file.ok()) << error_chain(through_file.error());
  // With the file gone, only the variable can lead to the bus.
  std::filesystem::remove(file());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Result<BusConnection> through_environment = connect();
  ASSERT_TRUE(through_environment.ok()) << error_chain(through_environment.error());
}

TEST_F(AddressFile, BadEnvironmentAddressIsNotReplacedByTheFile) {
  testing::PrivateBus bus;
  // The file holds a working address, so falling back to it would show up as a successful connect.
  write_text(file(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address() + "\n");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const Result<BusConnection> missing = connect();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("/nonexistent/bus"), std::string::npos)
      << missing.error().message();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("'" + bus.address() + "'").c_str(), 1);
  const Result<BusConnection> quoted = connect();
  ASSERT_FALSE(quoted.ok());
  const std::string& text = quoted.error().message();
  EXPECT_NE(text, "kein Sitzungsbus -- steht die Oberflaeche schon?");
  // libdbus ends this text in a line feed; ours is one line.
  ASSERT_FALSE(text.empty());
  // The cast matters: isspace is undefined for negative values, which a plain char above 0x7f may
  // be.
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back()))) << text;
}

struct TransportCase {
  std::string address;
  bool allowed;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
  *os << c.address;
}

class Transports : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transports, OnlyPlainUnixAndTcpAddressesAreAccepted) {
  const Status status = check_bus_address(GetParam().address);
  EXPECT_EQ(status.ok(), GetParam().allowed) << (status.ok() ? "" : status.error().message());
}

// A unix address needs exactly one of path and abstract: both together fail, and so do tmpdir and
// runtime, which are meant for listening servers. Only one entry may be given, but a closing
// semicolon does not open a second. The plain tcp form passes while nonce-tcp does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transports,
    ::testing::Values(TransportCase{"unix:path=/run/user/1000/bus", true},
                      TransportCase{"unix:abstract=/tmp/dbus-x,guid=0f0f", true},
                      TransportCase{"tcp:host=127.0.0.1,port=4711", true},
                      TransportCase{"unixexec:path=/bin/sh,argv1=-c,argv2=true", false},
                      TransportCase{"autolaunch:", false},
                      TransportCase{"unix:path=/a;unix:path=/b", false},
                      TransportCase{"unix:path=/a;", true},  // one entry
                      TransportCase{"unix:tmpdir=/tmp", false},
                      TransportCase{"unix:runtime=yes", false},
                      TransportCase{"unix:path=/a,abstract=b", false},
                      TransportCase{"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", false},
                      TransportCase{"nonce-tcp:host=127.0.0.1,port=4711", false},
                      TransportCase{"'unix:path=/x'", false}));

TEST(BusAddress, MalformedAddressFailsWithTheLibrarysError) {
  const Status status = check_bus_address("nocolon");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("org.freedesktop.DBus.Error.BadAddress: "))
      << status.error().message();
}

TEST(BusAddress, ProgramAddressRunsNothing) {
  TempHome home;
  // touch would create this file, so its absence after the failed connect shows that the program
  // was not started.
  const std::filesystem::path witness = home.path() / "ran";
  asio::io_context loop{1};
  const Result<BusConnection> bus = run_until_done(
      loop, connect_bus(loop, "unixexec:path=/usr/bin/touch,argv1=" + witness.string()));
  EXPECT_FALSE(bus.ok());
  EXPECT_FALSE(std::filesystem::exists(witness));
}

}  // namespace
}  // namespace vandrell
