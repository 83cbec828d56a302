#include "internal/net/dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tqr::net {
namespace {

// "Connection refused" -> "connection refused", the way every other message
// of this layer reads.
std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

ErrorKind KindOfErrno(int err) {
  switch (err) {
    case ECONNREFUSED:
      return ErrorKind::Refused;
    case ETIMEDOUT:
      return ErrorKind::Timeout;
    default:
      return ErrorKind::Other;
  }
}

struct HostPort {
  std::string host;
  int port = 0;
};

// Splits "ip:port" or "[ipv6]:port"; the port must be decimal, 0..65535.
std::expected<HostPort, std::string> SplitHostPort(std::string_view address) {
  std::string_view host, port;
  if (address.starts_with('[')) {
    auto close = address.find("]:");
    if (close == std::string_view::npos) return std::unexpected("missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return std::unexpected("too many colons in address");
  }
  if (port.empty() || port.size() > 5) return std::unexpected("invalid port");
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::unexpected("invalid port");
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::unexpected("invalid port");
  return HostPort{std::string(host), value};
}

}  // namespace

std::expected<Socket, Error> DefaultDial(const ContextPtr& ctx, std::string_view network,
                                         std::string_view address) {
  const std::string prefix = "dial " + std::string(network) + " " + std::string(address) + ": ";
  auto fail = [&](ErrorKind kind, const std::string& why) {
    return std::unexpected(Error{kind, prefix + why});
  };
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return fail(ErrorKind::Other, "unknown network");
  }
  if (auto err = ctx->Err()) return fail(err->kind, err->message);

  auto hp = SplitHostPort(address);
  if (!hp) return fail(ErrorKind::Other, hp.error());

  // Numeric only: the run resolves its host once, in the dns stage; a dial
  // never looks a name up again. AI_NUMERICHOST also takes IPv6 zones.
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hp->host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    return fail(ErrorKind::Other, "address is not an IP address");
  }
  sockaddr_storage sa{};
  const socklen_t sa_len = list->ai_addrlen;
  std::memcpy(&sa, list->ai_addr, sa_len);
  const int family = list->ai_family;
  ::freeaddrinfo(list);
  const auto port = htons(static_cast<std::uint16_t>(hp->port));
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&sa)->sin_port = port;
  } else {
    reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = port;
  }

  Socket sock(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!sock.valid()) {
    const int e = errno;
    return fail(KindOfErrno(e), "socket: " + ErrnoText(e));
  }
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&sa), sa_len) != 0) {
    const int e = errno;
    if (e != EINPROGRESS && e != EINTR) return fail(KindOfErrno(e), "connect: " + ErrnoText(e));
    // The connection completes in the background; writable means finished,
    // one way or the other. The context is the only limit.
    if (auto waited = WaitFd(ctx, sock.fd(), POLLOUT); !waited) {
      return fail(waited.error().kind, waited.error().message);
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error != 0) return fail(KindOfErrno(so_error), "connect: " + ErrnoText(so_error));
  }
  const int one = 1;
  ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return sock;
}

}  // namespace tqr::net
