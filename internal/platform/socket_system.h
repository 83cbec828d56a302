// What the POSIX and the Winsock forms of the socket seams share: the
// system's socket headers and the address helpers that read the same on
// both. Only for the platform library's own sources.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/socket.h"

namespace tqr::platform::detail {

// Whether the system's sockets can be used (Winsock needs starting once;
// always true on POSIX).
bool SocketsReady();

// kIPv4 / kIPv6 / anything else as AF_INET / AF_INET6 / AF_UNSPEC.
int SystemFamily(int family);

// The address bytes of an AF_INET (4) or AF_INET6 (16) socket address.
std::vector<std::uint8_t> AddressBytes(const sockaddr* sa);
// The port of an AF_INET or AF_INET6 socket address; 0 for any other.
int PortOf(const sockaddr_storage& ss);

// The two ends of LookupHost on both systems. A failure with its reason
// worded as the rest of a sentence ("no such host"):
LookupFailure LookupFailed(std::string_view why, bool notFound);
// The AF_INET and AF_INET6 addresses of a resolver's list (addrinfo, or
// Windows' ADDRINFOW), in its order.
template <class AddrInfo>
std::vector<std::vector<std::uint8_t>> AddressesOf(const AddrInfo* list) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const AddrInfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)
      out.push_back(AddressBytes(ai->ai_addr));
  }
  return out;
}

}  // namespace tqr::platform::detail
