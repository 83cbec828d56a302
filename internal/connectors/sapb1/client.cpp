// The HTTP clients of the service and api stages.
#include <functional>
#include <memory>
#include <string>

#include "internal/connectors/sapb1/discoverer.h"

namespace tqr::sapb1 {

namespace {

net::HttpClientOptions clientOptions(const DiscoverConfig& cfg, const std::string& ip, int port,
                                     std::string_view pin) {
  net::HttpClientOptions opts;
  // The run's dial, copied so that the client does not depend on the
  // discoverer's lifetime: no connection goes anywhere but the selected
  // address and this port, whatever host and port the request URL names.
  if (cfg.DialContext) opts.dial = cfg.DialContext;  // HttpClient uses DefaultDial otherwise
  opts.ip = ip;
  opts.port = port;
  opts.pin = std::string(pin);
  return opts;
}

}  // namespace

std::unique_ptr<net::HttpClient> discoverer::client(int port, std::string_view pin,
                                                    std::shared_ptr<net::TlsProbeConnection> conn,
                                                    net::ContextPtr tickets_wait) const {
  net::HttpClientOptions opts = clientOptions(cfg, ip, port, pin);
  if (conn) {
    opts.resume_from = [conn, tickets_wait] { return conn->TakeSession(tickets_wait); };
    opts.tunnel = std::move(conn);
  }
  return std::make_unique<net::HttpClient>(std::move(opts));
}

std::unique_ptr<net::HttpClient> discoverer::signInClient(int port, std::string_view pin) const {
  net::HttpClientOptions opts = clientOptions(cfg, ip, port, pin);
  opts.security_level = 1;
  return std::make_unique<net::HttpClient>(std::move(opts));
}

}  // namespace tqr::sapb1
