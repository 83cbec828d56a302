// Dialing: every TCP connection of a run is opened through one DialFunc, so a
// test can map addresses to loopback servers and the HTTP client can hand
// libcurl a socket that we connected ourselves.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/net/context.h"
#include "internal/net/error.h"
#include "internal/net/socket.h"

namespace tqr::net {

// network is "tcp"; address is "ip:port", IPv6 in brackets ("[::1]:443").
using DialFunc = std::function<std::expected<Socket, Error>(
    const ContextPtr& ctx, std::string_view network, std::string_view address)>;

// Non-blocking connect that waits on the context (cancel wakes it at once);
// no time limit of its own. Refusals give ErrorKind::Refused; a context that
// ends first gives its own kind (Canceled or DeadlineExceeded). The address
// must be numeric (no name lookup). The socket comes back in non-blocking
// mode with TCP_NODELAY, ready for poll() together with ctx->Fd() (see
// WaitFd). Error texts read "dial tcp 127.0.0.1:1: connect: connection refused".
std::expected<Socket, Error> DefaultDial(const ContextPtr& ctx, std::string_view network,
                                         std::string_view address);

// DefaultDial to every address at once, from the calling thread: all the
// connects start together and are waited for together, each result in the
// place of its address. Several ports of one host cost no thread each.
std::vector<std::expected<Socket, Error>> DialAll(const ContextPtr& ctx, std::string_view network,
                                                  std::span<const std::string> addresses);

// "ip:port", bracketing IPv6 literals.
using base::JoinHostPort;

}  // namespace tqr::net
