// The service stage: does a Service Layer answer on any port that spoke TLS
// or HTTP?
#include <algorithm>
#include <chrono>
#include <functional>
#include <ranges>
#include <system_error>

#include <fmt/format.h>

#include "internal/base/fan_out.h"
#include "internal/base/text.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "internal/connectors/sapb1/sap_error.h"
#include "internal/connectors/sapb1/service_layer.h"

namespace tqr::sapb1 {

using connectors::Check;

namespace {

bool unjudged(int status) {
  return (status >= 300 && status <= 399) || (status >= 502 && status <= 504);
}

}  // namespace

SLJudgement classifySL(int status, const std::vector<std::string>& cookie_names,
                       std::string_view body) {
  const std::string low = base::AsciiLower(body);
  bool marked = low.find("odata") != std::string::npos ||
                low.find("service layer") != std::string::npos || parseSapError(body).has_value();
  for (const auto& name : cookie_names) {
    for (auto want : sessionCookieNames) marked = marked || base::EqualFold(name, want);
  }
  if (marked) return {true, false};
  return {false, status == 401 || status == 403 || status == 405};
}

std::string discoverer::portURL(const PortResult& port, std::string_view path) const {
  return port.Scheme + "://" + base::UrlHost(cfg.Host) + ":" + std::to_string(port.Port) +
         std::string(path);
}

EndpointProbe discoverer::probe(const net::ContextPtr& ctx, net::HttpClient& client,
                                const PortResult& port, std::string_view path) const {
  EndpointProbe ep;
  ep.Path = std::string(path);
  net::HttpRequest req;
  req.url = portURL(port, path);
  req.headers = {{"Accept", "application/json"}};
  req.body_limit = kProbeBodyLimit;
  auto resp = client.Do(net::ScopedContext(net::WithTimeout(ctx, cfg.Timeout)), req);
  if (!resp) {
    ep.Error = redact(resp.error().message);
    ep.ErrorKind = resp.error().kind;
    return ep;
  }
  // A body cut short by an error is judged on what arrived.
  ep.HTTPStatus = resp->status;
  ep.Server = base::PeerText(resp->server);
  if (!unjudged(resp->status)) {
    const SLJudgement j = classifySL(resp->status, resp->SetCookieNames(), resp->body);
    ep.ServiceLayer = j.serviceLayer;
    ep.Possible = j.possible;
  }
  return ep;
}

std::vector<EndpointProbe> discoverer::probeEndpoints(const net::ContextPtr& ctx,
                                                      const PortResult& port, std::string_view pin,
                                                      std::shared_ptr<net::TlsProbeConnection> conn,
                                                      net::ContextPtr tickets_wait) const {
  // A TLS port is probed only while it still presents the certificate the
  // tls stage assessed (over that very handshake's connection, or resuming
  // its session), and so only over TLS 1.2 or newer.
  auto http = client(port.Port, pin, std::move(conn), std::move(tickets_wait));
  std::vector<EndpointProbe> endpoints;
  for (std::string_view path : candidatePaths) {
    EndpointProbe first = probe(ctx, *http, port, path);
    const bool confirmed = first.ServiceLayer;
    endpoints.push_back(std::move(first));
    if (confirmed) continue;
    std::string_view bare = path;
    while (bare.ends_with('/')) bare.remove_suffix(1);
    endpoints.push_back(probe(ctx, *http, port, bare));
  }
  http->CloseIdleConnections();
  return endpoints;
}

Check discoverer::service(const net::ContextPtr& ctx) {
  // A run stopped before this stage stops it as it would any stage that
  // starts then: every probe fails at once, whatever the ones the tls stage's
  // port tasks had found meanwhile.
  if (ctx->Done()) port_tasks_.clear();  // joins them; they end at once too
  // The stage's work began with the first probe a port task made.
  net::Clock::time_point began = net::Clock::now();
  for (size_t slot = 0; slot < port_tasks_.size(); ++slot) {
    if (port_tasks_[slot] && !res.Ports[slot].Scheme.empty())
      began = std::min(began, port_tasks_[slot]->began);
  }
  // Ports with a task are filed once it ends; every other port with a scheme
  // is probed here, each on a client of its own. Each writes only its own
  // port's Endpoints, read after the joins below.
  auto tasked = [this](const PortResult& port) {
    const auto slot = static_cast<size_t>(&port - res.Ports.data());
    return slot < port_tasks_.size() && port_tasks_[slot] != nullptr;
  };
  base::FanOut(res.Ports | std::views::filter([&](const PortResult& p) {
                 return !p.Scheme.empty() && !tasked(p);
               }),
               [this, &ctx](PortResult& port) {
                 // The tls stage's connection to the port, if it kept one.
                 const auto slot = static_cast<size_t>(&port - res.Ports.data());
                 std::shared_ptr<net::TlsProbeConnection> conn =
                     slot < probe_connections_.size() ? probe_connections_[slot] : nullptr;
                 port.Endpoints = probeEndpoints(
                     ctx, port, port.Cert ? port.Cert->SHA256 : std::string(), std::move(conn));
               });
  probe_connections_.clear();
  for (size_t slot = 0; slot < port_tasks_.size(); ++slot) {
    if (!port_tasks_[slot]) continue;
    port_tasks_[slot]->thread.join();
    res.Ports[slot].Endpoints = std::move(port_tasks_[slot]->endpoints);
  }
  port_tasks_.clear();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - began);

  recommend();

  std::vector<std::string> statuses, confirmed, possible;
  for (const PortResult& port : res.Ports) {
    for (const EndpointProbe& ep : port.Endpoints) {
      if (ep.HTTPStatus > 0)
        statuses.push_back(fmt::format("{}{}={}", port.Port, ep.Path, ep.HTTPStatus));
      if (ep.ServiceLayer) {
        // The port and the program's own path, no URL: the reports keep
        // this line as it is, while they blank out addresses.
        confirmed.push_back(
            fmt::format("port {} ({}) {} HTTP {}", port.Port, port.Scheme, ep.Path, ep.HTTPStatus));
      } else if (ep.Possible) {
        possible.push_back(fmt::format("{} HTTP {}", portURL(port, ep.Path), ep.HTTPStatus));
      }
    }
  }
  res.Possible = possible;

  if (res.Recommended) {
    Check c;
    c.Status = std::string(connectors::kStatusPassed);
    c.Message = "Service Layer confirmed: " + join(confirmed, "; ");
    c.Details = {{"recommended", res.Recommended->BaseURL}};
    c.DurationMs = took.count();
    return c;
  }
  std::string msg = "no /b1s/v1 or /b1s/v2 endpoint is confirmed as Service Layer";
  if (!possible.empty()) {
    msg += "; POSSIBLE but UNCONFIRMED (bare 401/403/405, a gateway answers the same): " +
           join(possible, "; ") + "; never used for login";
  } else if (!statuses.empty()) {
    msg += " (" + join(statuses, ", ") + ")";
  }
  Check c = fail(connectors::kServiceUnavailable, std::move(msg));
  c.DurationMs = took.count();
  return c;
}

}  // namespace tqr::sapb1
