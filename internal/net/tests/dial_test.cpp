/*
 * Tests DefaultDial and DialAll against loopback listeners from the test support code. They cover
 * the bracketed host:port form, connects in both address families, and the error kind and exact
 * message for each kind of failure. They also cover how a deadline or a cancel ends a connect that
 * hangs. Every message has the form "dial NETWORK ADDRESS: reason", and only a refused connect
 * gets a kind other than Other or the context's own kind.
 */
#include "internal/net/dial.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/listener.h"

namespace tqr::net {
namespace {

using namespace std::chrono_literals;

using testsupport::ClosedPort;
using testsupport::Listener;

// An IPv6 literal is put in brackets, a zone suffix included, and an IPv4 address is not.
TEST(DialTest, JoinHostPortBracketsIPv6) {
  EXPECT_EQ(JoinHostPort("10.0.0.5", 443), "10.0.0.5:443");
  EXPECT_EQ(JoinHostPort("::1", 50000), "[::1]:50000");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 1), "[fe80::1%eth0]:1");
}

TEST(DialTest, ConnectsToLoopbackBothFamilies) {
  for (bool ipv6 : {false, true}) {
    Listener l(ipv6);
    // The IPv6 round is skipped when this machine cannot open an IPv6 loopback listener.
    if (!l.ok() && ipv6) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(l.ok());
    SCOPED_TRACE(l.address());
    auto s = DefaultDial(Background(), "tcp", l.address());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->valid());
    // NonBlockingMode may give no answer on some platforms. In that case the socket's mode goes
    // unchecked rather than failing the test.
    if (auto nonBlocking = testsupport::NonBlockingMode(s->fd())) {
      EXPECT_TRUE(*nonBlocking);
    }
  }
}

TEST(DialTest, RefusedPortGivesRefused) {
  // ClosedPort gives a loopback port with nothing listening, so the connect is actively refused.
  const std::string addr = JoinHostPort("127.0.0.1", ClosedPort());
  auto s = DefaultDial(Background(), "tcp", addr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Refused);
  EXPECT_EQ(s.error().message, "dial tcp " + addr + ": connect: connection refused");
}

// The cases are a port above 65535, no port at all, an IPv6 address without brackets, a host name
// (DefaultDial takes IP literals only and does no lookup) and a network other than tcp.
TEST(DialTest, BadAddressesFailWithoutConnecting) {
  struct Case {
    std::string network, address, message;
  } cases[] = {
      {"tcp", "127.0.0.1:70000", "dial tcp 127.0.0.1:70000: invalid port"},
      {"tcp", "127.0.0.1", "dial tcp 127.0.0.1: missing port in address"},
      {"tcp", "::1:80", "dial tcp ::1:80: too many colons in address"},
      {"tcp", "localhost:80", "dial tcp localhost:80: address is not an IP address"},
      {"udp", "127.0.0.1:53", "dial udp 127.0.0.1:53: unknown network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto s = DefaultDial(Background(), c.network, c.address);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Other);
    EXPECT_EQ(s.error().message, c.message);
  }
}

TEST(DialTest, DoneContextFailsBeforeConnecting) {
  Listener l;
  auto [ctx, cancel] = WithCancel(Background());
  // The listener would accept this connection, so a Canceled error shows that the context is
  // checked before any connect.
  cancel();
  auto s = DefaultDial(ctx, "tcp", l.address());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Canceled);
}

TEST(DialTest, HangingConnectEndsAtDeadlineOrCancel) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // StopAnswering makes connects to the listener hang. Where the kernel completes every handshake
  // anyway, no hang can be produced, so the test skips.
  if (!l.StopAnswering()) GTEST_SKIP() << "this kernel answers every SYN; cannot make a port hang";
  {
    auto [ctx, cancel] = WithTimeout(Background(), 50ms);
    auto s = DefaultDial(ctx, "tcp", l.address());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::DeadlineExceeded);
    EXPECT_EQ(s.error().message, "dial tcp " + l.address() + ": context deadline exceeded");
  }
  {
    auto [ctx, cancel] = WithCancel(Background());
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(20ms);
      c();
    });
    auto s = DefaultDial(ctx, "tcp", l.address());  // would hang for minutes
    t.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Canceled);
  }
}

// One batch as the tcp stage dials it: each result in its address's place,
// a hanging connect ends at the deadline without holding up the others'
// results, and a cancel ends what is still under way.
TEST(DialTest, DialAllGivesEachAddressItsOwnResult) {
  // The refused address stays the same across both rounds; the listeners are made fresh in each
  // round.
  const std::string refused = JoinHostPort("127.0.0.1", ClosedPort());
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    // Fresh listeners each time: one takes a single connection nobody accepts.
    Listener live, other, silent;
    ASSERT_TRUE(live.ok() && other.ok() && silent.ok());
    const bool hangs = silent.StopAnswering();
    // The positions are: 0 hangs, 1 and 4 accept, 2 is refused and 3 is a host name that is
    // rejected before dialling.
    const std::vector<std::string> addresses = {silent.address(), live.address(), refused,
                                                "localhost:80", other.address()};
    // The dial ends either at a 100 ms deadline or at a cancel sent from another thread after 50
    // ms.
    auto [ctx, stop] = cancel ? WithCancel(Background()) : WithTimeout(Background(), 100ms);
    std::thread canceller([&, stop = stop] {
      if (!cancel) return;
      std::this_thread::sleep_for(50ms);
      stop();
    });
    auto got = DialAll(ctx, "tcp", addresses);
    canceller.join();
    ASSERT_EQ(got.size(), addresses.size());
    // The hanging address's result is checked only where StopAnswering worked; otherwise that
    // connect may simply succeed.
    if (hangs) {
      ASSERT_FALSE(got[0]);
      EXPECT_EQ(got[0].error().kind, cancel ? ErrorKind::Canceled : ErrorKind::DeadlineExceeded);
      EXPECT_EQ(got[0].error().message,
                "dial tcp " + silent.address() + ": " +
                    (cancel ? "context canceled" : "context deadline exceeded"));
    }
    // The two live listeners must connect even while the hanging dial is still waiting.
    for (size_t i : {1u, 4u}) {
      ASSERT_TRUE(got[i]) << got[i].error().message;
      if (auto nonBlocking = testsupport::NonBlockingMode(got[i]->fd())) {
        EXPECT_TRUE(*nonBlocking);
      }
    }
    ASSERT_FALSE(got[2]);
    EXPECT_EQ(got[2].error().kind, ErrorKind::Refused);
    ASSERT_FALSE(got[3]);
    EXPECT_EQ(got[3].error().message, "dial tcp localhost:80: address is not an IP address");
  }
  // An empty list of addresses gives an empty list of results.
  EXPECT_TRUE(DialAll(Background(), "tcp", {}).empty());
}

}  // namespace
}  // namespace tqr::net
