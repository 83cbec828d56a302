// The wizard on a real terminal: the loop, and what may still run after it.
#include <algorithm>
#include <chrono>

#include "internal/platform/system.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/style.h"

namespace tqr::tui {
namespace {

// How long the loop's own workers (listener, timers) get after the shutdown.
constexpr std::chrono::seconds kDrain{1};

}  // namespace

RunResult Run(Model& m, const Terminal& term,
              const std::function<void(const RunResult&)>& afterLoop) {
  rt::SetStyleContext(
      {rt::DetectColorProfile(rt::EnvFromProcess(), platform::kWindows), term.DarkBackground});
  rt::ProgramOptions po;
  po.input_fd = term.InputFd;
  po.output_fd = term.OutputFd;
  po.alt_screen = true;
  po.drain_on_destroy = std::chrono::nanoseconds::zero();  // drained below, bounded
  rt::Program program(m, std::move(po));
  const auto loop = program.Run();  // the terminal is restored when it returns
  RunResult r;
  r.ConsoleClosed = program.ConsoleClosed();
  if (!loop) r.LoopError = loop.error().message;
  if (afterLoop) afterLoop(r);
  // A worker that ignores its stop token (an engine run past the shutdown's
  // wait) is not waited for beyond a forced quit's grace.
  std::chrono::nanoseconds drain = kDrain;
  if (auto left = m.ForcedTimeLeft()) drain = std::min(drain, *left);
  program.Drain(drain);
  return r;
}

}  // namespace tqr::tui
