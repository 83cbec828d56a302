// Engine timing that the unit tests deliberately do not assert:
//  - the tcp stage probes all ports at once, so four ports that never answer
//    cost about one PortTimeout (counter "ratio" = wall time / PortTimeout,
//    target below 1.2);
//  - a cancel from another thread ends Discover promptly, whether it hangs
//    in the name lookup or in the tcp stage (manual time = latency from the
//    cancel to Discover's return, target below 50 ms).
// Every connection goes to loopback: "silent" ports are loopback listeners
// whose accept queue is full, so the kernel drops further SYNs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "internal/connectors/sapb1/discover.h"
#include "internal/connectors/sapb1/discoverer.h"
#include "tests/support/listener.h"

namespace {

using namespace std::chrono_literals;
using tqr::sapb1::DiscoverConfig;
namespace net = tqr::net;
namespace testsupport = tqr::testsupport;

// Four loopback ports that never answer, or nothing when this kernel
// answers every SYN (then the benchmarks fall back to a blocking dialer).
struct SilentPorts {
  std::vector<std::unique_ptr<testsupport::Listener>> listeners;
  bool real = true;

  SilentPorts() {
    for (int i = 0; i < 4 && real; ++i) {
      auto l = std::make_unique<testsupport::Listener>();
      real = l->ok() && l->StopAnswering();
      listeners.push_back(std::move(l));
    }
  }
  void Configure(DiscoverConfig& cfg) const {
    cfg.Host = "127.0.0.1";
    cfg.Ports.clear();
    for (const auto& l : listeners) cfg.Ports.push_back(l->port());
    if (!real) {
      cfg.Ports = {50000, 50001, 443, 8443};
      cfg.DialContext = [](const net::ContextPtr& ctx, std::string_view,
                           std::string_view) -> std::expected<net::Socket, net::Error> {
        while (!ctx->WaitUntil(net::Clock::now() + 1h)) {
        }
        return std::unexpected(*ctx->Err());
      };
    }
  }
};

const SilentPorts& Silent() {
  static const SilentPorts ports;
  return ports;
}

void BM_TcpStageFourSilentPorts(benchmark::State& state) {
  const auto port_timeout = std::chrono::milliseconds(state.range(0));
  DiscoverConfig cfg;
  cfg.Timeout = 10s;
  cfg.PortTimeout = port_timeout;
  Silent().Configure(cfg);
  double worst = 0, total = 0;
  for (auto _ : state) {
    tqr::sapb1::discoverer d(cfg, {});
    d.ip = "127.0.0.1";
    const auto start = net::Clock::now();
    auto check = d.tcp(net::Background());
    const double ratio = std::chrono::duration<double>(net::Clock::now() - start) / port_timeout;
    benchmark::DoNotOptimize(check);
    if (check.Status != "failed" || d.res.Ports.size() != 4 ||
        d.res.Ports[3].TCPError != "timeout") {
      state.SkipWithError("ports did not time out");
      break;
    }
    worst = std::max(worst, ratio);
    total += ratio;
  }
  state.counters["ratio"] =
      total / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ratio_max"] = worst;
  state.counters["real_listeners"] = Silent().real ? 1 : 0;
}
BENCHMARK(BM_TcpStageFourSilentPorts)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Starts Discover on a thread, cancels it after it has been hanging for a
// while, and reports the time from the cancel to Discover's return.
void MeasureCancel(benchmark::State& state, const DiscoverConfig& cfg, const char* want_stopped) {
  double worst = 0;
  for (auto _ : state) {
    auto [ctx, cancel] = net::WithCancel(net::Background());
    std::atomic<bool> returned{false};
    net::Clock::time_point end;
    std::string stopped;
    std::thread run([&, ctx = ctx] {
      auto res = tqr::sapb1::Discover(ctx, "bench", cfg);
      end = net::Clock::now();
      stopped = res.StoppedAt;
      returned = true;
    });
    std::this_thread::sleep_for(30ms);  // well inside the hanging stage
    const auto start = net::Clock::now();
    cancel();
    run.join();
    if (stopped != want_stopped) {
      state.SkipWithError("the run did not stop where expected");
      break;
    }
    const double secs = std::chrono::duration<double>(end - start).count();
    worst = std::max(worst, secs);
    state.SetIterationTime(secs);
  }
  state.counters["latency_max_ms"] = worst * 1000;
}

void BM_CancelLatencyDuringDns(benchmark::State& state) {
  DiscoverConfig cfg;
  cfg.Host = "sl.example.com";  // answered by the hook below, never by the machine's resolver
  cfg.Ports = {50000, 50001, 443, 8443};
  cfg.Timeout = 60s;
  cfg.LookupHost = [](const net::ContextPtr& ctx,
                      std::string_view) -> std::expected<std::vector<std::string>, net::Error> {
    while (!ctx->WaitUntil(net::Clock::now() + 1h)) {
    }
    return std::unexpected(*ctx->Err());
  };
  MeasureCancel(state, cfg, "dns");
}
BENCHMARK(BM_CancelLatencyDuringDns)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CancelLatencyDuringTcp(benchmark::State& state) {
  DiscoverConfig cfg;
  cfg.Timeout = 60s;
  cfg.PortTimeout = 60s;
  Silent().Configure(cfg);
  MeasureCancel(state, cfg, "tcp");
  state.counters["real_listeners"] = Silent().real ? 1 : 0;
}
BENCHMARK(BM_CancelLatencyDuringTcp)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
