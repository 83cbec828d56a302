// The address seams, the same over POSIX sockets and Winsock.
#include <cstring>
#include <string>

#include "internal/base/text.h"
#include "internal/platform/socket.h"
#include "internal/platform/socket_system.h"

namespace tqr::platform {

namespace detail {

// Maps 0, or any value other than kIPv4 and kIPv6, to AF_UNSPEC, which lets getaddrinfo return
// either family.
int SystemFamily(int family) {
  return family == kIPv4 ? AF_INET : family == kIPv6 ? AF_INET6 : AF_UNSPEC;
}

// Any family other than AF_INET is read as sockaddr_in6, so callers pass only IPv4 or IPv6
// addresses. The result holds 4 or 16 bytes in network order.
std::vector<std::uint8_t> AddressBytes(const sockaddr* sa) {
  const auto* b = sa->sa_family == AF_INET
                      ? reinterpret_cast<const std::uint8_t*>(
                            &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                      : reinterpret_cast<const std::uint8_t*>(
                            &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  return std::vector<std::uint8_t>(b, b + (sa->sa_family == AF_INET ? 4 : 16));
}

// ntohs turns the stored network-order port into a host number; any other family, such as zeroed
// storage, gives 0.
int PortOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

LookupFailure LookupFailed(std::string_view why, bool notFound) {
  return LookupFailure{notFound, base::LowerFirst(why)};
}

}  // namespace detail

std::optional<SockAddr> NumericAddress(const std::string& host, int port, int family) {
  if (!detail::SocketsReady()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = detail::SystemFamily(family);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;  // also takes IPv6 zones
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    return std::nullopt;
  }
  SockAddr out;
  out.length = static_cast<int>(list->ai_addrlen);
  std::memcpy(out.storage.data(), list->ai_addr, list->ai_addrlen);
  // With AI_NUMERICHOST and the family hint, only the first entry is used, and anything not
  // AF_INET is counted as IPv6.
  out.family = list->ai_family == AF_INET ? kIPv4 : kIPv6;
  ::freeaddrinfo(list);
  // The port is written in afterwards because no service was passed to getaddrinfo, which leaves
  // it 0. For example, 443 is stored as the bytes 0x01 0xBB.
  const auto p = htons(static_cast<std::uint16_t>(port));
  if (out.family == kIPv4) {
    reinterpret_cast<sockaddr_in*>(out.storage.data())->sin_port = p;
  } else {
    reinterpret_cast<sockaddr_in6*>(out.storage.data())->sin6_port = p;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseIP(std::string_view text) {
  // The length check rejects over-long text before it is copied.
  if (text.empty() || text.size() > kMaxIPText) return std::nullopt;
  // The copy gives inet_pton its NUL terminator, which a string_view need not have.
  const std::string s(text);
  std::uint8_t buf[16];
  if (::inet_pton(AF_INET, s.c_str(), buf) == 1) return std::vector<std::uint8_t>(buf, buf + 4);
  if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) return std::vector<std::uint8_t>(buf, buf + 16);
  return std::nullopt;
}

}  // namespace tqr::platform
