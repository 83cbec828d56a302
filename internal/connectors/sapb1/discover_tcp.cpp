// The tcp stage: every candidate port of the selected address at once.
#include <ranges>

#include "internal/base/fan_out.h"
#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

using connectors::Check;

Check discoverer::tcp(const net::ContextPtr& ctx) {
  res.Ports.assign(cfg.Ports.size(), PortResult{});
  open_connections_.clear();
  open_connections_.resize(cfg.Ports.size());
  // One task per port. Each task writes only its own entry of res.Ports and
  // of open_connections_, found by position, so the entries need no lock;
  // they are read below, after every task has been joined.
  base::FanOut(std::views::iota(size_t{0}, cfg.Ports.size()), [this, &ctx](size_t i) {
    PortResult entry;
    entry.Port = cfg.Ports[i];
    {
      const net::ScopedContext port_ctx(net::WithTimeout(ctx, cfg.PortTimeout));
      if (auto conn = dial(port_ctx, entry.Port)) {
        // Nothing is sent: an accepted connection is all this stage asks.
        // It stays open for the tls stage's first question, which would
        // otherwise open another just like it.
        open_connections_[i] = std::move(*conn);
        entry.TCPOpen = true;
      } else {
        entry.TCPError = classifyTCP(conn.error());
      }
    }
    res.Ports[i] = std::move(entry);
  });

  std::vector<std::string> open, closed;
  for (const auto& p : res.Ports) {
    if (p.TCPOpen) {
      open.push_back(std::to_string(p.Port));
    } else {
      closed.push_back(std::to_string(p.Port) + " (" + p.TCPError + ")");
    }
  }
  connectors::DetailMap details = {{"openPorts", portInts(res.Ports, true)},
                                   {"closedPorts", portInts(res.Ports, false)}};

  if (open.empty()) {
    Check c = fail(connectors::kTCPConnectionFailed,
                   "no port is open: " + join(closed, ", ") + " (check host and firewall)");
    c.Details = std::move(details);
    return c;
  }
  Check c;
  c.Status = std::string(connectors::kStatusPassed);
  c.Message = "open: " + join(open, ", ");
  if (!closed.empty()) c.Message += "; closed: " + join(closed, ", ");
  c.Details = std::move(details);
  return c;
}

}  // namespace tqr::sapb1
