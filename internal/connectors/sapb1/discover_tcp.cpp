// The tcp stage: every candidate port of the selected address at once.
#include <system_error>
#include <thread>

#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

using connectors::Check;

Check discoverer::tcp(const net::ContextPtr& ctx) {
  res.Ports.assign(cfg.Ports.size(), PortResult{});
  {
    // One task per port. Each task writes only its own entry of res.Ports,
    // found by position, so the entries need no lock; they are read below,
    // after every task has been joined.
    std::vector<std::jthread> tasks;
    tasks.reserve(cfg.Ports.size());
    for (size_t i = 0; i < cfg.Ports.size(); ++i) {
      auto task = [this, &ctx, i] {
        PortResult entry;
        entry.Port = cfg.Ports[i];
        auto [port_ctx, release] = net::WithTimeout(ctx, cfg.PortTimeout);
        if (auto conn = dial(port_ctx, entry.Port)) {
          conn->Close();  // nothing is sent: an accepted connection is all we ask
          entry.TCPOpen = true;
        } else {
          entry.TCPError = classifyTCP(conn.error());
        }
        release();
        res.Ports[i] = std::move(entry);
      };
      try {
        tasks.emplace_back(task);
      } catch (const std::system_error&) {
        task();  // no thread to be had: probe this port on our own
      }
    }
  }  // joins every task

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
    Check c =
        fail(connectors::kTCPConnectionFailed, "no port is open: " + join(closed, ", ") +
                                                   " (check host, firewall, or try other --ports)");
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
