// A whole discovery against fake Service Layers on loopback, four ports:
// self-signed TLS Service Layer, plain-HTTP Service Layer, one closed, one
// that never answers (PortTimeout 300 ms). Counters (milliseconds, averaged
// over the iterations):
//  - wall: Discover from call to return; stages_sum: the stages' own times;
//  - tls / service: the stage's wall time inside the run; *_slowest_port:
//    the same stage run for each port alone, the slowest of them;
//    *_ports_sum: those single-port times added up (the cost of running the
//    ports one after another);
//  - tls_ratio / service_ratio: stage wall time / slowest single port. Near
//    1 means the ports ran at once (target below 1.5); near ports_sum /
//    slowest they would have run one after another.
// The argument is a delay (ms) that both servers add to every HTTP answer,
// standing in for a server that takes its time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_server.h"

namespace {

using namespace std::chrono_literals;
namespace net = tqr::net;
namespace sapb1 = tqr::sapb1;
namespace ts = tqr::testsupport;

constexpr const char* kHost = "sl.example.test";
constexpr const char* kIp = "10.0.0.5";

struct Fixture {
  ts::CertKey cert = ts::SelfSignedFor(kHost);
  std::unique_ptr<ts::FakeServer> tls, plain;
  ts::DialMap dials;

  explicit Fixture(std::chrono::milliseconds delay) {
    ts::TlsConfig t;
    t.cert = cert;
    tls = ts::FakeServer::MustStart(ts::ServerOptions::Https(t));
    plain = ts::FakeServer::MustStart(ts::ServerOptions::Http());
    for (auto* srv : {tls.get(), plain.get()}) {
      srv->SetHandler([delay](const ts::RecordedRequest& r) {
        ts::Reply reply =
            r.path.starts_with("/b1s/")
                ? ts::Reply::Json(
                      401, R"({"error":{"code":"301","message":{"value":"Invalid session"}}})")
                : ts::Reply::Text(404, "");
        reply.delay = delay;
        return reply;
      });
    }
    dials.Map("10.0.0.5:50000", *tls);
    dials.Map("10.0.0.5:50001", *plain);
    dials.Blackhole("10.0.0.5:8443");  // 443 stays unmapped: refused
  }

  sapb1::DiscoverConfig Config() const {
    sapb1::DiscoverConfig cfg;
    cfg.Host = kHost;
    cfg.Ports = {50000, 50001, 443, 8443};
    cfg.Timeout = 5s;
    cfg.PortTimeout = 300ms;
    cfg.DialContext = dials.Func();
    cfg.LookupHost = [](const net::ContextPtr&,
                        std::string_view) -> std::expected<std::vector<std::string>, net::Error> {
      return std::vector<std::string>{kIp};
    };
    return cfg;
  }
};

double Ms(net::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The tls or service stage run with only `only` of `result`'s ports taking
// part; its wall time in ms.
double SinglePort(const Fixture& f, const sapb1::DiscoverResult& result, size_t only,
                  bool service) {
  sapb1::DiscoverConfig cfg = f.Config();
  sapb1::discoverer d(cfg, {});
  d.ip = kIp;
  d.res.Ports = result.Ports;
  for (size_t i = 0; i < d.res.Ports.size(); ++i) {
    auto& p = d.res.Ports[i];
    p.Endpoints.clear();
    if (!service) {
      const bool open = i == only && p.TCPOpen;
      p = sapb1::PortResult{};
      p.Port = result.Ports[i].Port;
      p.TCPOpen = open;
    }
    if (service && i != only) p.Scheme.clear();
  }
  const auto start = net::Clock::now();
  if (service) {
    d.service(net::Background());
  } else {
    d.tlsStage(net::Background());
  }
  return Ms(net::Clock::now() - start);
}

void BM_DiscoverFourPorts(benchmark::State& state) {
  Fixture f(std::chrono::milliseconds(state.range(0)));
  std::map<std::string, double> sum;
  for (auto _ : state) {
    const auto start = net::Clock::now();
    sapb1::DiscoverResult r = sapb1::Discover(net::Background(), "bench", f.Config());
    const double wall = Ms(net::Clock::now() - start);
    state.PauseTiming();
    if (!r.Recommended || r.Stages[3].Status != "passed") {
      state.SkipWithError("the run did not confirm the Service Layer");
      break;
    }
    sum["wall"] += wall;
    for (const auto& st : r.Stages) sum["stages_sum"] += static_cast<double>(st.DurationMs);
    sum["tls"] += static_cast<double>(r.Stages[2].DurationMs);
    sum["service"] += static_cast<double>(r.Stages[3].DurationMs);
    double tls_max = 0, tls_total = 0, svc_max = 0, svc_total = 0;
    for (size_t i = 0; i < r.Ports.size(); ++i) {
      if (!r.Ports[i].TCPOpen) continue;
      const double t = SinglePort(f, r, i, false);
      tls_max = std::max(tls_max, t), tls_total += t;
      if (r.Ports[i].Scheme.empty()) continue;
      const double s = SinglePort(f, r, i, true);
      svc_max = std::max(svc_max, s), svc_total += s;
    }
    sum["tls_slowest_port"] += tls_max;
    sum["tls_ports_sum"] += tls_total;
    sum["service_slowest_port"] += svc_max;
    sum["service_ports_sum"] += svc_total;
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  for (const auto& [k, v] : sum) state.counters[k] = v / n;
  state.counters["tls_ratio"] = sum["tls"] / std::max(sum["tls_slowest_port"], 1e-9);
  state.counters["service_ratio"] = sum["service"] / std::max(sum["service_slowest_port"], 1e-9);
}
BENCHMARK(BM_DiscoverFourPorts)
    ->Arg(0)
    ->Arg(50)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
