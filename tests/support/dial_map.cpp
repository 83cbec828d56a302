/*
 * Sends each dial through a routing table shared by the DialMap and every function that Func()
 * returns. Each dialled address is recorded under the mutex before routing. An unknown address is
 * refused, an empty target waits until the context ends, and a mapped address is dialled on
 * loopback with the caller's network.
 */
#include "tests/support/dial_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "internal/platform/socket.h"
#include "tests/support/fake_server.h"

namespace tqr::testsupport {
namespace {

bool IsLoopbackAddress(const std::string& hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string::npos) return false;
    const auto ip = platform::ParseIP(hostport.substr(1, close - 1));
    return ip && ip->size() == 16 &&
           std::all_of(ip->begin(), ip->end() - 1, [](std::uint8_t b) { return b == 0; }) &&
           ip->back() == 1;  // ::1
  }
  const auto ip = platform::ParseIP(hostport.substr(0, hostport.rfind(':')));
  return ip && ip->size() == 4 && (*ip)[0] == 127;
}

}  // namespace

DialMap::DialMap() : state_(std::make_shared<State>()) {}

void DialMap::Map(const std::string& from, const std::string& to) {
  if (!IsLoopbackAddress(to)) {
    std::fprintf(stderr, "DialMap: %s is not a loopback address\n", to.c_str());
    std::abort();
  }
  std::lock_guard lock(state_->mu);
  // A later Map for the same `from` replaces the target, including a blackhole.
  state_->routes[from] = to;
}

void DialMap::Map(const std::string& from, const FakeServer& server) {
  Map(from, server.address());
}

void DialMap::Blackhole(const std::string& from) {
  std::lock_guard lock(state_->mu);
  state_->routes[from] = "";
}

void DialMap::Unmap(const std::string& from) {
  std::lock_guard lock(state_->mu);
  state_->routes.erase(from);
}

net::DialFunc DialMap::Func() const {
  // The lambda captures the shared_ptr, so it keeps the table alive after the DialMap is
  // destroyed.
  return [state = state_](const net::ContextPtr& ctx, std::string_view network,
                          std::string_view address) -> std::expected<net::Socket, net::Error> {
    std::string from(address);
    std::string to;
    bool known = false;
    {
      std::lock_guard lock(state->mu);
      // Recorded before the lookup, so refused and blackholed dials also show in Dialed() and
      // DialCount().
      state->dialed.push_back(from);
      auto it = state->routes.find(from);
      if (it != state->routes.end()) {
        known = true;
        to = it->second;
      }
    }
    if (!known) {
      return std::unexpected(net::Error{net::ErrorKind::Refused,
                                        "dial tcp " + from + ": connect: connection refused"});
    }
    if (to.empty()) {  // blackhole: nothing answers until the caller gives up
      // Repeats hour-long waits until WaitUntil returns true.
      while (!ctx->WaitUntil(net::Clock::now() + std::chrono::hours(1))) {
      }
      return std::unexpected(
          ctx->Err().value_or(net::Error{net::ErrorKind::Other, "dial aborted"}));
    }
    return net::DefaultDial(ctx, network, to);
  };
}

std::vector<std::string> DialMap::Dialed() const {
  std::lock_guard lock(state_->mu);
  return state_->dialed;
}

int DialMap::DialCount(const std::string& from) const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(std::count(state_->dialed.begin(), state_->dialed.end(), from));
}

}  // namespace tqr::testsupport
