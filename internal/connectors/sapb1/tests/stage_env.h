// A run's surroundings for the tls and service stage tests: the engine sees
// "sl.example.test" at 10.0.0.5 and its usual ports; the dial map sends each
// port to a loopback fake server (unmapped ports are refused without touching
// the network).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/connectors/sapb1/discoverer.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_server.h"

namespace tqr::sapb1::testing {

using namespace std::chrono_literals;

inline constexpr const char* kHost = "sl.example.test";
inline constexpr const char* kIp = "10.0.0.5";

inline testsupport::TlsConfig Tls(const testsupport::CertKey& cert, int min_version = 0x0301,
                                  int max_version = 0) {
  testsupport::TlsConfig t;
  t.cert = cert;
  t.min_version = min_version;
  t.max_version = max_version;
  return t;
}

// The answers of a Service Layer without a session: a 401 with the error
// body of the path's version on every path under /b1s/v1 and /b1s/v2 (v1: a
// numeric code and a message object; v2: a string code and a plain-string
// message; neither mentions OData), and a 404 elsewhere.
inline testsupport::Reply SlUnauthorized(std::string_view path) {
  if (path.starts_with("/b1s/v2")) {
    return testsupport::Reply::Json(
        401, R"({"error":{"code":"301","message":"Invalid session or session already timeout."}})");
  }
  return testsupport::Reply::Json(
      401,
      R"({"error":{"code":301,"message":{"lang":"en-us","value":"Invalid session or session already timeout."}}})");
}

inline void ServeAsServiceLayer(testsupport::FakeServer& srv) {
  srv.SetHandler([](const testsupport::RecordedRequest& r) {
    if (r.path.starts_with("/b1s/v1") || r.path.starts_with("/b1s/v2")) {
      auto reply = SlUnauthorized(r.path);
      reply.headers.push_back({"Server", "Apache"});
      return reply;
    }
    return testsupport::Reply::Text(404, "not found");
  });
}

class StageEnv {
 public:
  // A server for one of the run's ports (10.0.0.5:<port>).
  testsupport::FakeServer& Serve(int port, testsupport::ServerOptions opts) {
    auto srv = testsupport::FakeServer::MustStart(std::move(opts));
    dials_.Map(std::string(kIp) + ":" + std::to_string(port), *srv);
    auto& ref = *srv;
    servers_[port] = std::move(srv);
    return ref;
  }
  testsupport::FakeServer& Server(int port) { return *servers_.at(port); }
  testsupport::DialMap& dials() { return dials_; }

  // A discoverer past the dns and tcp stages: every configured port that has
  // a server (or a blackhole) counts as open.
  std::unique_ptr<discoverer> Make(DiscoverConfig cfg, const std::vector<int>& open) {
    if (cfg.Host.empty()) cfg.Host = kHost;
    if (cfg.Timeout == Duration::zero()) cfg.Timeout = 5s;
    cfg.DialContext = dials_.Func();
    DiscoverResult res;
    auto d = std::make_unique<discoverer>(std::move(cfg), std::move(res));
    d->ip = kIp;
    for (int p : d->cfg.Ports) {
      PortResult pr;
      pr.Port = p;
      pr.TCPOpen = std::find(open.begin(), open.end(), p) != open.end();
      d->res.Ports.push_back(pr);
    }
    return d;
  }

  static net::ContextPtr Ctx() { return net::Background(); }

 private:
  testsupport::DialMap dials_;
  std::map<int, std::unique_ptr<testsupport::FakeServer>> servers_;
};

}  // namespace tqr::sapb1::testing
