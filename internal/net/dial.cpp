#include "internal/net/dial.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "internal/base/text.h"
#include "internal/platform/socket.h"

namespace tqr::net {
namespace {

// "Connection refused" -> "connection refused", the way every other message
// of this layer reads.
std::string ErrnoText(std::error_code err) {
  return base::LowerFirst(platform::SocketErrorText(err));
}

ErrorKind KindOfErrno(std::error_code err) {
  if (err == std::errc::connection_refused) return ErrorKind::Refused;
  if (err == std::errc::timed_out) return ErrorKind::Timeout;
  return ErrorKind::Other;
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
  // never looks a name up again. IPv6 zones are taken.
  const auto sa = platform::NumericAddress(hp->host, hp->port,
                                           network == "tcp4"   ? platform::kIPv4
                                           : network == "tcp6" ? platform::kIPv6
                                                               : 0);
  if (!sa) return fail(ErrorKind::Other, "address is not an IP address");

  auto made = platform::NewStreamSocket(sa->family);
  if (!made) return fail(KindOfErrno(made.error()), "socket: " + ErrnoText(made.error()));
  Socket sock(*made);
  if (auto e = platform::ConnectStart(sock.fd(), *sa); e) {
    if (e != std::errc::operation_in_progress) {
      return fail(KindOfErrno(e), "connect: " + ErrnoText(e));
    }
    // The connection completes in the background; writable means finished,
    // one way or the other. The context is the only limit.
    if (auto waited = WaitFd(ctx, sock.fd(), platform::kPollOut); !waited) {
      return fail(waited.error().kind, waited.error().message);
    }
    if (auto so = platform::ConnectError(sock.fd()); so) {
      return fail(KindOfErrno(so), "connect: " + ErrnoText(so));
    }
  }
  platform::SetNoDelay(sock.fd());
  return sock;
}

}  // namespace tqr::net
