// The dns stage: which address the server name stands for, and the one
// address the whole run will use.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/net/resolve.h"

namespace tqr::sapb1 {

using connectors::Check;
using nlohmann::ordered_json;

Check discoverer::dns(const net::ContextPtr& ctx) {
  auto passed = [&](std::string message, const std::vector<std::string>& ips) {
    Check c;
    c.Status = std::string(connectors::kStatusPassed);
    c.Message = std::move(message);
    c.Details = {{"host", cfg.Host}, {"ips", ips}, {"selected", ip}};
    return c;
  };

  if (auto literal = net::CanonicalIP(cfg.Host)) {
    ip = *literal;  // no lookup; this path cannot fail
    return passed("host is an IP literal: " + ip, {ip});
  }

  std::expected<std::vector<std::string>, net::Error> found;
  {
    const net::ScopedContext lookup_ctx(net::WithTimeout(ctx, cfg.Timeout));
    found = cfg.LookupHost ? cfg.LookupHost(lookup_ctx, cfg.Host)
                           : net::SystemLookup(lookup_ctx, cfg.Host);
  }

  std::vector<std::string> ips;
  if (found) {
    // Canonical text, each address once, in the resolver's order; anything
    // that is not an address is not something a later stage could dial.
    for (const auto& text : *found) {
      auto canon = net::CanonicalIP(text);
      if (canon && std::find(ips.begin(), ips.end(), *canon) == ips.end()) ips.push_back(*canon);
    }
    if (ips.empty())
      found = std::unexpected(net::Error{net::ErrorKind::NotFound, "no addresses returned"});
  }
  if (!found) {
    return fail(classify(found.error(), connectors::kDNSResolutionFailed),
                "cannot resolve " + base::Quote(cfg.Host) + ": " + found.error().message);
  }

  auto v4 =
      std::find_if(ips.begin(), ips.end(), [](const std::string& a) { return net::IsIPv4(a); });
  ip = v4 != ips.end() ? *v4 : ips.front();
  return passed(cfg.Host + " -> " + join(ips, ", ") + " (using " + ip + ")", ips);
}

}  // namespace tqr::sapb1
