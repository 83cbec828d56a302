// The loop wake-ups per second of a terminal program left alone: its input a
// pipe nobody writes to, its output /dev/null. Each iteration of `state`
// sleeps one second and counts what the loop did meanwhile; the result is
// the counter "wakeups_per_s".
//
//   CountIdleWakeups(state, [&](rt::ProgramOptions o) {
//     return std::make_unique<rt::Program>(model, std::move(o));
//   });
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "internal/tui/runtime/program.h"

namespace tqr::bench {

inline void CountIdleWakeups(
    benchmark::State& state,
    const std::function<std::unique_ptr<tui::rt::Program>(tui::rt::ProgramOptions)>& make) {
  using namespace std::chrono_literals;
  int in[2];
  if (::pipe(in) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  const int devnull = ::open("/dev/null", O_WRONLY);
  {
    tui::rt::ProgramOptions opts;
    opts.input_fd = in[0];
    opts.output_fd = devnull;
    const std::unique_ptr<tui::rt::Program> program = make(std::move(opts));
    std::thread loop([&] { (void)program->Run(); });
    while (program->Stats().frames == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);

    std::uint64_t wakeups = 0;
    double seconds = 0;
    for (auto _ : state) {
      const auto before = program->Stats().wakeups;
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(1s);
      wakeups += program->Stats().wakeups - before;
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["wakeups_per_s"] = benchmark::Counter(static_cast<double>(wakeups) / seconds);
    program->Quit();
    loop.join();
  }
  ::close(in[0]);
  ::close(in[1]);
  ::close(devnull);
}

}  // namespace tqr::bench
