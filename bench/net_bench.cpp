// Net layer on loopback: how fast a cancel ends a pending HTTP request or
// TLS handshake (target: well under 50 ms), and what one HTTPS request and
// one TLS probe cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "internal/net/context.h"
#include "internal/net/dial.h"
#include "internal/net/http.h"
#include "internal/net/tls.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_server.h"

namespace {

using namespace std::chrono_literals;
using tqr::net::Clock;
namespace net = tqr::net;
namespace ts = tqr::testsupport;

const ts::CertKey& Leaf() {
  static const ts::CertKey leaf = ts::SelfSignedFor("sl.example.test");
  return leaf;
}

std::unique_ptr<ts::FakeServer> HttpsServer() {
  ts::TlsConfig tls;
  tls.cert = Leaf();
  auto srv = ts::FakeServer::MustStart(ts::ServerOptions::Https(tls));
  srv->Handle("GET", "/hang", ts::Reply::Hang());
  srv->SetDefault(ts::Reply::Json(401, R"({"error":{"code":-1,"message":{"value":"x"}}})"));
  return srv;
}

net::HttpClientOptions Options(const ts::DialMap& dials, std::string pin = "") {
  net::HttpClientOptions o;
  o.dial = dials.Func();
  o.ip = "10.0.0.5";
  o.port = 50000;
  o.pin = std::move(pin);
  return o;
}

net::HttpRequest Get(const char* path) {
  net::HttpRequest r;
  r.url = std::string("https://sl.example.test:50000") + path;
  r.headers = {{"Accept", "application/json"}};
  r.body_limit = 8192;
  return r;
}

// Time from cancel() to the return of a request that waits for an answer
// the server never sends (the connection and handshake are already up).
void BM_HttpCancelLatency(benchmark::State& state) {
  auto srv = HttpsServer();
  ts::DialMap dials;
  dials.Map("10.0.0.5:50000", *srv);
  net::HttpClient client(Options(dials));
  for (auto _ : state) {
    auto [ctx, cancel] = net::WithCancel(net::Background());
    Clock::time_point cancelled_at;
    std::thread t([&, cancel = cancel] {
      std::this_thread::sleep_for(5ms);
      cancelled_at = Clock::now();
      cancel();
    });
    auto r = client.Do(ctx, Get("/hang"));
    auto ended = Clock::now();
    t.join();
    if (r) state.SkipWithError("request was not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(ended - cancelled_at).count());
  }
}
BENCHMARK(BM_HttpCancelLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// Time from cancel() to the return of a handshake with a silent peer.
void BM_ProbeTlsCancelLatency(benchmark::State& state) {
  auto srv = ts::FakeServer::MustStart(ts::ServerOptions::Peer(ts::PeerMode::kSilent));
  for (auto _ : state) {
    auto sock = net::DefaultDial(net::Background(), "tcp", srv->address());
    auto [ctx, cancel] = net::WithCancel(net::Background());
    Clock::time_point cancelled_at;
    std::thread t([&, cancel = cancel] {
      std::this_thread::sleep_for(5ms);
      cancelled_at = Clock::now();
      cancel();
    });
    auto hs = net::ProbeTls(ctx, *sock, "sl.example.test");
    auto ended = Clock::now();
    t.join();
    if (hs) state.SkipWithError("handshake was not cancelled");
    state.SetIterationTime(std::chrono::duration<double>(ended - cancelled_at).count());
  }
}
BENCHMARK(BM_ProbeTlsCancelLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// A new (pinned or unpinned) client per request: dial, TLS handshake, GET.
void BM_HttpsGetNewClient(benchmark::State& state) {
  auto srv = HttpsServer();
  ts::DialMap dials;
  dials.Map("10.0.0.5:50000", *srv);
  std::string pin = state.range(0) != 0 ? Leaf().Fingerprint() : "";
  for (auto _ : state) {
    net::HttpClient client(Options(dials, pin));
    auto r = client.Do(net::Background(), Get("/b1s/v1/"));
    if (!r || r->status != 401) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_HttpsGetNewClient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same client again: the connection is reused.
void BM_HttpsGetReused(benchmark::State& state) {
  auto srv = HttpsServer();
  ts::DialMap dials;
  dials.Map("10.0.0.5:50000", *srv);
  net::HttpClient client(Options(dials));
  for (auto _ : state) {
    auto r = client.Do(net::Background(), Get("/b1s/v1/"));
    if (!r || r->status != 401) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_HttpsGetReused)->Unit(benchmark::kMicrosecond);

// Dial + probe handshake (TLS 1.3) + reading the chain.
void BM_ProbeTls(benchmark::State& state) {
  auto srv = HttpsServer();
  for (auto _ : state) {
    auto sock = net::DefaultDial(net::Background(), "tcp", srv->address());
    auto hs = net::ProbeTls(net::Background(), *sock, "sl.example.test");
    if (!hs) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_ProbeTls)->Unit(benchmark::kMillisecond);

}  // namespace

// One answer with 10,000 Set-Cookie headers (and so about 290 KB of head),
// on a reused connection: the cost of reading such a head. Nothing of it
// runs after the transfer, where neither a deadline nor a cancel reaches.
void BM_HttpTenThousandCookies(benchmark::State& state) {
  auto srv = HttpsServer();
  ts::Reply flood = ts::Reply::Json(401, "{}");
  for (int i = 0; i < 10000; ++i)
    flood.set_cookies.push_back("c" + std::to_string(i) + "=v; Path=/");
  srv->Handle("GET", "/flood", flood);
  ts::DialMap dials;
  dials.Map("10.0.0.5:50000", *srv);
  net::HttpClient client(Options(dials));
  auto [ctx, cancel] = net::WithTimeout(net::Background(), 600s);
  for (auto _ : state) {
    auto r = client.Do(ctx, Get("/flood"));
    if (!r || r->set_cookies.size() != net::kMaxSetCookies) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_HttpTenThousandCookies)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
