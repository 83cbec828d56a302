// Loopback listeners for tests and benchmarks: a port that accepts, a port
// that refuses, and a port that never answers (its accept queue is full, so
// the kernel drops further SYNs). Loopback only.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/net/context.h"
#include "internal/net/dial.h"
#include "internal/platform/socket.h"

namespace tqr::testsupport {

class Listener {
 public:
  // Listens on 127.0.0.1 (or ::1) on an ephemeral port. Never accepts: the
  // kernel completes connections on its own until the queue is full.
  explicit Listener(bool ipv6 = false) : ipv6_(ipv6) {
    const auto addr = platform::NumericAddress(ip(), 0, 0);
    auto fd = addr ? platform::ListenStream(*addr, 0)
                   : std::unexpected(std::make_error_code(std::errc::invalid_argument));
    fd_ = fd.value_or(-1);
    port_ = fd_ >= 0 ? platform::LocalPort(fd_) : 0;
    ok_ = port_ != 0;
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    for (int fd : fillers_) platform::CloseSocket(fd);
    if (fd_ >= 0) platform::CloseSocket(fd_);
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

// Whether a socket is in non-blocking mode; nullopt where the system cannot
// tell (Windows keeps the mode to itself).
inline std::optional<bool> NonBlockingMode([[maybe_unused]] int fd) {
#ifdef _WIN32
  return std::nullopt;
#else
  return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
#endif
}

// A loopback port with nothing listening on it.
inline int ClosedPort() {
  Listener l;
  return l.port();
}

}  // namespace tqr::testsupport
