#include "internal/net/dial.h"

#include <cerrno>
#include <cstring>
#include <optional>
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

// One address's dial, from its start to its result.
struct Attempt {
  std::string prefix;  // "dial tcp 127.0.0.1:1: "
  Socket sock;
  bool waiting = false;  // connect under way: wait for writable, then ask
  std::optional<Error> error;

  void Fail(ErrorKind kind, const std::string& why) {
    error = Error{kind, prefix + why};
    sock = Socket();
    waiting = false;
  }
};

// Checks the address and starts its connect; done at once when that fails
// or, rarely, succeeds.
Attempt Start(const ContextPtr& ctx, std::string_view network, std::string_view address) {
  Attempt a;
  a.prefix = "dial " + std::string(network) + " " + std::string(address) + ": ";
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    a.Fail(ErrorKind::Other, "unknown network");
    return a;
  }
  if (auto err = ctx->Err()) {
    a.Fail(err->kind, err->message);
    return a;
  }
  auto hp = SplitHostPort(address);
  if (!hp) {
    a.Fail(ErrorKind::Other, hp.error());
    return a;
  }
  // Numeric only: the run resolves its host once, in the dns stage; a dial
  // never looks a name up again. IPv6 zones are taken.
  const auto sa = platform::NumericAddress(hp->host, hp->port,
                                           network == "tcp4"   ? platform::kIPv4
                                           : network == "tcp6" ? platform::kIPv6
                                                               : 0);
  if (!sa) {
    a.Fail(ErrorKind::Other, "address is not an IP address");
    return a;
  }
  auto made = platform::NewStreamSocket(sa->family);
  if (!made) {
    a.Fail(KindOfErrno(made.error()), "socket: " + ErrnoText(made.error()));
    return a;
  }
  a.sock = Socket(*made);
  if (auto e = platform::ConnectStart(a.sock.fd(), *sa); e) {
    if (e != std::errc::operation_in_progress) {
      a.Fail(KindOfErrno(e), "connect: " + ErrnoText(e));
      return a;
    }
    a.waiting = true;
  }
  return a;
}

}  // namespace

std::vector<std::expected<Socket, Error>> DialAll(const ContextPtr& ctx, std::string_view network,
                                                  std::span<const std::string> addresses) {
  std::vector<Attempt> attempts;
  attempts.reserve(addresses.size());
  for (const auto& address : addresses) attempts.push_back(Start(ctx, network, address));

  // The connects complete in the background; writable means finished, one
  // way or the other. The context is the only limit.
  std::vector<platform::PollFd> fds;
  std::vector<Attempt*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    for (auto& a : attempts) {
      if (!a.waiting) continue;
      fds.push_back({a.sock.fd(), platform::kPollOut, 0});
      polled.push_back(&a);
    }
    if (polled.empty()) break;
    if (auto err = ctx->Err()) {
      for (Attempt* a : polled) a->Fail(err->kind, err->message);
      break;
    }
    if (ctx->Fd() >= 0) fds.push_back({ctx->Fd(), platform::kPollIn, 0});
    const auto n = platform::Poll(fds.data(), fds.size(), ctx->PollTimeoutMs());
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      for (Attempt* a : polled) a->Fail(ErrorKind::Other, "poll failed");
      break;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i].revents == 0) continue;
      polled[i]->waiting = false;
      if (auto so = platform::ConnectError(polled[i]->sock.fd()); so) {
        polled[i]->Fail(KindOfErrno(so), "connect: " + ErrnoText(so));
      }
    }
    // The context's descriptor fired or the time-out passed: the check at the
    // top of the loop tells which.
  }

  std::vector<std::expected<Socket, Error>> out;
  out.reserve(attempts.size());
  for (auto& a : attempts) {
    if (a.error) {
      out.emplace_back(std::unexpected(std::move(*a.error)));
      continue;
    }
    platform::SetNoDelay(a.sock.fd());
    out.emplace_back(std::move(a.sock));
  }
  return out;
}

std::expected<Socket, Error> DefaultDial(const ContextPtr& ctx, std::string_view network,
                                         std::string_view address) {
  const std::string one(address);
  return std::move(DialAll(ctx, network, std::span(&one, 1)).front());
}

}  // namespace tqr::net
