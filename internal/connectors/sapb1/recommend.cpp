// The base URL to recommend: encrypted ports first, then the configured
// port order, then the newer Service Layer version.
#include <algorithm>

#include "internal/connectors/sapb1/cert.h"
#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

namespace {

// Chooses res.Recommended from the ports' Service Layer probes: every port yields a candidate per
// version, v2 before v1, when one of its ServiceLayer probes has a path under /b1s/<version>;
// https candidates then come first, the front one is recommended and the rest become alternatives.
struct cand {
  const PortResult* port;
  std::string_view version;
};

}  // namespace

void discoverer::recommend() {
  std::vector<cand> cands;
  for (const PortResult& port : res.Ports) {
    for (std::string_view version : {std::string_view("v2"), std::string_view("v1")}) {
      const std::string prefix = "/b1s/" + std::string(version);
      const bool found = std::ranges::any_of(port.Endpoints, [&](const EndpointProbe& ep) {
        return ep.ServiceLayer && ep.Path.starts_with(prefix);
      });
      if (found) cands.push_back({&port, version});
    }
  }
  if (cands.empty()) return;
  // Stable, so ties keep res.Ports order and v2 before v1: https 50000 with v1 and v2 plus http
  // 50001 with v2 give 50000 v2, 50000 v1, 50001 v2.
  std::ranges::stable_sort(cands, [](const cand& a, const cand& b) {
    return a.port->Scheme == "https" && b.port->Scheme != "https";
  });

  auto baseURL = [this](const cand& c) {
    return portURL(*c.port, "/b1s/" + std::string(c.version) + "/");
  };
  Recommendation r;
  const cand& best = cands.front();
  r.BaseURL = baseURL(best);
  r.Version = std::string(best.version);
  r.Port = best.port->Port;
  r.Scheme = best.port->Scheme;
  // Without a Cert the pin stays empty and Trust stays kNone.
  if (best.port->Cert) {
    r.PinSHA256 = best.port->Cert->SHA256;
    r.Trust = trustKind(*best.port->Cert);
    r.CertTrust = certTrust(r.Trust);
  }
  for (size_t i = 1; i < cands.size(); ++i) r.Alternatives.push_back(baseURL(cands[i]));
  res.Recommended = std::move(r);
}

}  // namespace tqr::sapb1
