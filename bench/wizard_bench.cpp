// The wizard: one full frame of the discovery screen at 120x40 while a run
// is under way (View, then the diff render, as the loop does after each
// spinner tick), and the loop's wake-ups while the wizard sits idle on its
// welcome screen.
//
//   wizard_bench                   Google Benchmark run; target: a frame
//                                  within 200 µs, 0 idle wake-ups per second
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/idle_wakeups.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/renderer.h"
#include "internal/tui/runtime/spinner.h"

namespace tui = tqr::tui;
namespace rt = tqr::tui::rt;

namespace {

tqr::connectors::Check Stage(std::string name, std::string status, std::int64_t ms) {
  tqr::connectors::Check c;
  c.Name = std::move(name);
  c.Status = std::move(status);
  c.DurationMs = ms;
  return c;
}

}  // namespace

// The benchmark's own way into the model's state, as the tests have theirs:
// a run's frame needs a state no key reaches without an engine.
namespace tqr::tui::testing {
struct Access {
  static State& Of(Model& m) { return m; }
};
}  // namespace tqr::tui::testing

namespace {

// A Unicode wizard on the discovery screen, two stages in, the run still
// going (its engine is never called: the job is made by hand).
std::unique_ptr<tui::Model> DiscoveryModel() {
  tui::Options o;
  o.Lang = tqr::i18n::kEnglish;
  o.Version = "0.1.0-20261119";
  o.Unicode = true;
  o.OpenDir = [](const std::string&) { return std::string(); };
  o.CopyText = [](const std::string&) { return std::string(); };
  auto m = tui::New(std::move(o));
  m->Update(rt::WindowSizeMsg{120, 40});
  tui::State& s = tui::testing::Access::Of(*m);
  s.host = "sapserver.example.local";
  s.screen = tui::Screen::kDiscover;
  s.job = std::make_shared<tui::Job>();
  s.job->cancel = [] {};
  s.started = s.opts.Now();
  s.liveStages = {Stage("dns", "passed", 12), Stage("tcp", "passed", 43)};
  return m;
}

void BM_DiscoveryFrame120x40(benchmark::State& state) {
  rt::SetStyleContext({rt::ColorProfile::kTrueColor, true});
  auto m = DiscoveryModel();
  rt::Renderer renderer(120, 40);
  renderer.Render(m->View());
  std::size_t bytes = 0;
  int tag = 0;
  for (auto _ : state) {
    // A spinner tick, as the loop hands it over; then the frame.
    m->Update(rt::SpinnerTickMsg{m->state().spinner.id(), tag++, {}});
    const std::string out = renderer.Render(m->View());
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DiscoveryFrame120x40)->Unit(benchmark::kMicrosecond);

// Loop wake-ups per second of the real wizard model left alone on its
// welcome screen: nothing runs, so the loop sleeps without a timer.
void BM_IdleWizardWakeups(benchmark::State& state) {
  tui::Options o;
  o.Lang = tqr::i18n::kEnglish;
  o.Version = "0.1.0-20261119";
  auto m = tui::New(std::move(o));
  tqr::bench::CountIdleWakeups(state, [&](rt::ProgramOptions opts) {
    return std::make_unique<rt::Program>(*m, std::move(opts));
  });
}
BENCHMARK(BM_IdleWizardWakeups)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
