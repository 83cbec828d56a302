// The tcp stage: every candidate port of the selected address at once.
#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

using connectors::Check;

Check discoverer::tcp(const net::ContextPtr& ctx) {
  res.Ports.assign(cfg.Ports.size(), PortResult{});
  open_connections_.clear();
  open_connections_.resize(cfg.Ports.size());
  // Every port at once, under one time limit: they all start together.
  const net::ScopedContext ports_ctx(net::WithTimeout(ctx, cfg.PortTimeout));
  auto conns = dialAll(ports_ctx, cfg.Ports);
  for (size_t i = 0; i < cfg.Ports.size(); ++i) {
    PortResult& entry = res.Ports[i];
    entry.Port = cfg.Ports[i];
    if (conns[i]) {
      // Nothing is sent: an accepted connection is all this stage asks. It
      // stays open for the tls stage's first question, which would
      // otherwise open another just like it.
      open_connections_[i] = std::move(*conns[i]);
      entry.TCPOpen = true;
    } else {
      entry.TCPError = classifyTCP(conns[i].error());
    }
  }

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
