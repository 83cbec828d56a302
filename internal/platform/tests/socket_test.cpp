// The socket seams' contracts on both systems: numeric addresses without a
// look-up, a refused loopback connect seen and named alike, a connected pair
// within the process, a wake-up that stays raised.
#include "internal/platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tqr::platform {
namespace {

using namespace std::chrono_literals;

// A loopback port with nothing listening: bound, then closed again.
int freePort() {
  const auto any = NumericAddress("127.0.0.1", 0, kIPv4);
  EXPECT_TRUE(any);
  const auto fd = ListenStream(*any, 1);
  EXPECT_TRUE(fd);
  const int port = LocalPort(*fd);
  CloseSocket(*fd);
  return port;
}

TEST(Sockets, AddressesParseWithoutLookup) {
  EXPECT_EQ(ParseIP("127.0.0.2")->size(), 4u);
  EXPECT_EQ(ParseIP("::1")->size(), 16u);
  EXPECT_FALSE(ParseIP("localhost"));
  EXPECT_FALSE(ParseIP(""));
  EXPECT_FALSE(ParseIP(std::string(kMaxIPText + 1, '1')));
  EXPECT_FALSE(NumericAddress("sl.example", 443, 0));
  EXPECT_EQ(NumericAddress("::1", 443, 0)->family, kIPv6);
  EXPECT_EQ(NumericAddress("127.0.0.1", 443, 0)->family, kIPv4);
  EXPECT_FALSE(NumericAddress("::1", 443, kIPv4));
}

TEST(Sockets, RefusedConnectIsSeenAndNamed) {
  const auto addr = NumericAddress("127.0.0.1", freePort(), 0);
  ASSERT_TRUE(addr);
  auto fd = NewStreamSocket(addr->family);
  ASSERT_TRUE(fd);
  std::error_code err = ConnectStart(*fd, *addr);
  if (err == std::errc::operation_in_progress) {
    PollFd p{*fd, kPollOut, 0};
    auto n = Poll(&p, 1, 5000);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);  // Windows: select() reports the refusal; WSAPoll on older Windows did not
    err = ConnectError(*fd);
  }
  EXPECT_EQ(err, std::errc::connection_refused) << err.message();
  EXPECT_EQ(SocketErrorText(err), "Connection refused");
  CloseSocket(*fd);
}

TEST(Sockets, LoopbackConnectionCarriesBytes) {
  const auto any = NumericAddress("127.0.0.1", 0, kIPv4);
  ASSERT_TRUE(any);
  const auto listener = ListenStream(*any, 1);
  ASSERT_TRUE(listener);
  const auto addr = NumericAddress("127.0.0.1", LocalPort(*listener), 0);
  auto fd = NewStreamSocket(kIPv4);
  ASSERT_TRUE(fd);
  std::error_code err = ConnectStart(*fd, *addr);
  PollFd p{*listener, kPollIn, 0};
  ASSERT_EQ(Poll(&p, 1, 5000).value_or(0), 1);
  auto conn = Accept(*listener);
  ASSERT_TRUE(conn) << conn.error().message();
  if (err == std::errc::operation_in_progress) {
    PollFd w{*fd, kPollOut, 0};
    ASSERT_EQ(Poll(&w, 1, 5000).value_or(0), 1);
    err = ConnectError(*fd);
  }
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(SendSome(*fd, "ping", 4).value_or(0), 4u);
  PollFd r{*conn, kPollIn, 0};
  ASSERT_EQ(Poll(&r, 1, 5000).value_or(0), 1);
  char buf[8] = {};
  EXPECT_EQ(RecvSome(*conn, buf, sizeof buf).value_or(0), 4u);
  EXPECT_EQ(std::string(buf, 4), "ping");
  CloseSocket(*conn);
  CloseSocket(*fd);
  CloseSocket(*listener);
}

// The two ends are connected to each other and nothing else: bytes go both
// ways, and one end's FIN is the other's end of the stream.
TEST(Sockets, StreamPairEndsAreEachOthersPeer) {
  auto pair = StreamPair();
  ASSERT_TRUE(pair) << pair.error().message();
  const auto [a, b] = *pair;
  EXPECT_EQ(PeerPort(a), LocalPort(b));
  EXPECT_EQ(PeerPort(b), LocalPort(a));
  char buf[8] = {};
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    EXPECT_EQ(SendSome(from, "ping", 4).value_or(0), 4u);
    PollFd r{to, kPollIn, 0};
    ASSERT_EQ(Poll(&r, 1, 5000).value_or(0), 1);
    EXPECT_EQ(RecvSome(to, buf, sizeof buf).value_or(0), 4u);
    EXPECT_EQ(std::string(buf, 4), "ping");
  }
  ShutdownWrite(a);
  PollFd r{b, kPollIn, 0};
  ASSERT_EQ(Poll(&r, 1, 5000).value_or(0), 1);
  EXPECT_EQ(RecvSome(b, buf, sizeof buf).value_or(1), 0u);
  CloseSocket(a);
  CloseSocket(b);
}

TEST(Sockets, WakeUpEndsAWaitAndStaysRaised) {
  WakeUp wake;
  const int fd = wake.Fd();
  ASSERT_GE(fd, 0);
  PollFd p{fd, kPollIn, 0};
  auto n = Poll(&p, 1, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  std::thread raiser([&] {
    std::this_thread::sleep_for(50ms);
    wake.Raise();
  });
  const auto t0 = std::chrono::steady_clock::now();
  n = Poll(&p, 1, 10000);
  raiser.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  n = Poll(&p, 1, 0);  // nobody reads it: still readable
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
}

}  // namespace
}  // namespace tqr::platform
