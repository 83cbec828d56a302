// Loopback listeners for tests and benchmarks: a port that accepts, a port
// that refuses, and a port that never answers (its accept queue is full, so
// the kernel drops further SYNs). Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/net/context.h"
#include "internal/net/dial.h"

namespace tqr::testsupport {

class Listener {
 public:
  // Listens on 127.0.0.1 (or ::1) on an ephemeral port. Never accepts: the
  // kernel completes connections on its own until the queue is full.
  explicit Listener(bool ipv6 = false) : ipv6_(ipv6) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage sa{};
    socklen_t len;
    if (!ipv6) {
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
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
          ::listen(fd_, 0) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    for (int fd : fillers_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string ip() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  std::string address() const { return net::JoinHostPort(ip(), port_); }

  // Fills the accept queue so that later connects hang. False when this
  // kernel keeps answering (the caller should skip).
  bool StopAnswering() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 64; ++i) {
      auto [ctx, cancel] = net::WithTimeout(net::Background(), 200ms);
      auto s = net::DefaultDial(ctx, "tcp", address());
      if (!s) return s.error().kind == net::ErrorKind::DeadlineExceeded;
      fillers_.push_back(s->Release());
    }
    return false;
  }

 private:
  bool ipv6_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// A loopback port with nothing listening on it.
inline int ClosedPort() {
  Listener l;
  return l.port();
}

}  // namespace tqr::testsupport
