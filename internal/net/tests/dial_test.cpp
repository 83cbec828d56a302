#include "internal/net/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tqr::net {
namespace {

using namespace std::chrono_literals;

// A loopback listener on an ephemeral port. With backlog_full it stops
// answering new connections: the accept queue is filled by connections
// nobody accepts, so the kernel drops further SYNs and a connect hangs.
class Listener {
 public:
  explicit Listener(int family = AF_INET, bool backlog_full = false) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa{};
    socklen_t len;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&sa);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      len = sizeof *in6;
    }
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 && ::listen(fd_, 0) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&sa)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    if (ok_ && backlog_full) ok_ = Fill();
  }
  ~Listener() {
    for (int fd : fillers_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string address() const { return JoinHostPort(family_ == AF_INET ? "127.0.0.1" : "::1", port_); }

 private:
  // Connects until one attempt stays pending; true once the queue is full.
  bool Fill() {
    for (int i = 0; i < 64; ++i) {
      auto [ctx, cancel] = WithTimeout(Background(), 200ms);
      auto s = DefaultDial(ctx, "tcp", address());
      if (!s) return s.error().kind == ErrorKind::DeadlineExceeded;
      fillers_.push_back(s->Release());
    }
    return false;
  }

  int family_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// A loopback port on which nothing listens.
int ClosedPort() {
  Listener l;
  return l.port();  // closed again when l goes
}

TEST(DialTest, JoinHostPortBracketsIPv6) {
  EXPECT_EQ(JoinHostPort("10.0.0.5", 443), "10.0.0.5:443");
  EXPECT_EQ(JoinHostPort("::1", 50000), "[::1]:50000");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 1), "[fe80::1%eth0]:1");
}

TEST(DialTest, ConnectsToLoopbackBothFamilies) {
  for (int family : {AF_INET, AF_INET6}) {
    Listener l(family);
    if (!l.ok() && family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(l.ok());
    SCOPED_TRACE(l.address());
    auto s = DefaultDial(Background(), "tcp", l.address());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->valid());
    EXPECT_TRUE(::fcntl(s->fd(), F_GETFL) & O_NONBLOCK);
  }
}

TEST(DialTest, RefusedPortGivesRefused) {
  const std::string addr = JoinHostPort("127.0.0.1", ClosedPort());
  auto s = DefaultDial(Background(), "tcp", addr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Refused);
  EXPECT_EQ(s.error().message, "dial tcp " + addr + ": connect: connection refused");
}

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
  cancel();
  auto s = DefaultDial(ctx, "tcp", l.address());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Canceled);
}

TEST(DialTest, HangingConnectEndsAtDeadlineOrCancel) {
  Listener l(AF_INET, /*backlog_full=*/true);
  if (!l.ok()) GTEST_SKIP() << "this kernel answers every SYN; cannot make a port hang";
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

}  // namespace
}  // namespace tqr::net
