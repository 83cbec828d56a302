// Name resolution: the system resolver under a context, a replaceable lookup
// function for tests, and the canonical text of IP addresses.
//
//   auto ips = net::SystemLookup(ctx, "sap.example.com");
//   // -> {"2001:db8::10", "192.0.2.10"} in the resolver's order, or an Error
//
// Tests hand the engine a LookupFunc that answers with chosen lists, so no
// made-up name ever reaches the machine's resolver.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/net/context.h"
#include "internal/net/error.h"

namespace tqr::net {

// Looks `host` up and returns its addresses as IP texts, in the resolver's
// order. Must return once the context is done (with the context's error).
// Entries that are not IP literals are ignored by callers.
using LookupFunc = std::function<std::expected<std::vector<std::string>, Error>(
    const ContextPtr& ctx, std::string_view host)>;

// getaddrinfo for both families (stream sockets only, so each address comes
// once; repeats are dropped anyway). The lookup runs on a thread of its own:
// when the context ends first, this returns at once with the context's error
// and the lookup finishes in the background. Unknown names give NotFound
// ("lookup HOST: no such host"); other failures the resolver's own text.
std::expected<std::vector<std::string>, Error> SystemLookup(const ContextPtr& ctx,
                                                            std::string_view host);

// The canonical text of an IP literal: dotted IPv4, IPv6 in its shortest
// RFC 5952 form without brackets, an IPv4-mapped IPv6 address as dotted IPv4.
// nullopt for anything that is not a plain literal (names, zones, brackets).
std::optional<std::string> CanonicalIP(std::string_view text);

// The same canonical text for an address given as its 4 or 16 bytes in
// network order (as certificates hold them); nullopt for any other length.
std::optional<std::string> FormatIP(std::string_view bytes);

// True for an IPv4 address or an IPv4-mapped IPv6 address.
bool IsIPv4(std::string_view ip);

}  // namespace tqr::net
