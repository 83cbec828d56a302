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
#include <vector>

namespace tqr::platform::detail {

// Whether the system's sockets can be used (Winsock needs starting once;
// always true on POSIX).
bool SocketsReady();

// kIPv4 / kIPv6 / anything else as AF_INET / AF_INET6 / AF_UNSPEC.
int SystemFamily(int family);

// The address bytes of an AF_INET (4) or AF_INET6 (16) socket address.
std::vector<std::uint8_t> AddressBytes(const sockaddr* sa);

}  // namespace tqr::platform::detail
