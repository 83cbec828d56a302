// Terminal UI runtime: the cost of one frame of a wizard-like 120x40 screen
// (View built from styled text and layout helpers, then the diff render), and
// proof that an idle message loop does not wake up.
//
//   tqr_tui_frame_bench                       Google Benchmark run
//   tqr_tui_frame_bench --frames N            render N frames and exit (for
//                                             callgrind: tui_frame_callgrind.sh)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/idle_wakeups.h"
#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/renderer.h"
#include "internal/tui/runtime/spinner.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/runtime/text.h"

namespace rt = tqr::tui::rt;

namespace {

// A screen shaped like the wizard's: header, sidebar, bordered panel with
// stage rows and wrapped descriptions, footer with hints. `tick` moves the
// spinner, as a spinner tick does.
class FrameModel {
 public:
  FrameModel(int w, int h) : w_(w), h_(h) {}

  void Advance() { ++tick_; }

  std::string View() const {
    std::vector<std::string> lines;
    lines.push_back(primary_.Render("╔╦╗╔═╗╦  ") + accent_.Render("╔═╗ ╔═╗╦═╗") + "   " +
                    primary_.Render("TELQAR Ruvidor") + muted_.Render("  0.1.0-20261119"));
    lines.push_back(primary_.Render(" ║ ╠═ ║  ") + accent_.Render("║═╬╗╠═╣╠╦╝") + "   " +
                    muted_.Render("Service Layer connection check"));
    lines.push_back(primary_.Render(" ╩ ╚═╝╩═╝") + accent_.Render("╚═╝╚╩ ╩╩╚═") + "   " +
                    muted_.Render(" ES ") + accent_.Render("[EN]"));
    const int footer_rows = 2;
    const int panel_rows = h_ - static_cast<int>(lines.size()) - footer_rows;

    std::string side;
    static constexpr std::string_view kSteps[] = {"Welcome",     "System", "Server", "Search",
                                                  "Certificate", "Access", "Summary"};
    for (int i = 0; i < 7; ++i) {
      if (i > 0) side += "\n\n";
      if (i < 3) {
        side += " " + success_.Render("✔") + " " + text_.Render(std::string(kSteps[i]));
      } else if (i == 3) {
        side += selected_.Width(24).Render(" ● " + std::string(kSteps[i]));
      } else {
        side += muted_.Render(" ○ " + std::string(kSteps[i]));
      }
    }
    side = rt::Style().Width(24).Height(panel_rows).Padding(1, 0, 0, 0).Render(side);

    const int panel_w = w_ - 25;
    const int body_w = panel_w - 6;
    std::string body = primary_.Render("Searching for the Service Layer") + "\n\n";
    body +=
        muted_.Render(rt::Block(
            "We try the usual ports and check each answer. This takes a few seconds.", body_w)) +
        "\n\n";
    static constexpr std::string_view kStages[] = {"Name lookup", "Connection", "Secure channel",
                                                   "Service"};
    static const std::vector<std::string> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
    for (int row = 0; row < 4; ++row) {
      const bool running = row == 2;
      const std::string icon =
          running ? accent_.Render(kFrames[static_cast<std::size_t>(tick_) % kFrames.size()])
                  : (row < 2 ? success_.Render("✔") : muted_.Render("·"));
      const std::string status = running ? "running" : (row < 2 ? "OK" : "waiting");
      body += icon + " " + text_.Render(rt::PadRight(std::string(kStages[row]), 16)) +
              (row < 2 ? success_ : muted_).Render(rt::PadRight(status, 9)) +
              (row < 2 ? muted_.Render(std::to_string(12 + row * 31) + " ms") : std::string()) +
              "\n";
      body += "  " +
              muted_.Render(
                  rt::Block("Checks that the computer can reach the server on each candidate port "
                            "and reads what answers there, step by step.",
                            body_w - 2)) +
              "\n";
    }
    body += "\n" + muted_.Render("Elapsed: " + std::to_string(tick_ / 12) + " s");
    const std::string panel = panel_.Width(panel_w - 2).Height(panel_rows - 2).Render(body);

    for (auto& l : rt::SplitLines(rt::JoinHorizontal({side, " ", panel})))
      lines.push_back(std::move(l));
    lines.push_back(key_.Render("Please wait") + muted_.Render("  •  ") +
                    key_.Render("Ctrl+L / F2") + muted_.Render(": ES/EN") + muted_.Render("  •  ") +
                    key_.Render("Ctrl+C") + muted_.Render(": quit"));
    lines.push_back(
        muted_.Render("TELQAR and Ruvidor are trademarks of their owners. All rights reserved."));
    return rt::JoinLines(lines);
  }

 private:
  int w_, h_;
  int tick_ = 0;
  rt::Style text_ = rt::Style().Foreground(rt::AdaptiveColor{"#111827", "#E5E7EB"});
  rt::Style muted_ = rt::Style().Foreground(rt::AdaptiveColor{"#6B7280", "#9CA3AF"});
  rt::Style primary_ = rt::Style().Foreground(rt::AdaptiveColor{"#0B2545", "#8FB3E8"}).Bold();
  rt::Style accent_ = rt::Style().Foreground(rt::AdaptiveColor{"#00796B", "#2DD4BF"}).Bold();
  rt::Style success_ = rt::Style().Foreground(rt::AdaptiveColor{"#1B7F3B", "#4ADE80"});
  rt::Style key_ = rt::Style().Foreground(rt::AdaptiveColor{"#00796B", "#2DD4BF"}).Bold();
  rt::Style selected_ = rt::Style()
                            .Foreground(rt::AdaptiveColor{"#111827", "#E5E7EB"})
                            .Background(rt::AdaptiveColor{"#D5EFEC", "#12343B"})
                            .Bold();
  rt::Style panel_ = rt::Style()
                         .Border(rt::RoundedBorder())
                         .BorderForeground(rt::AdaptiveColor{"#94A3B8", "#475569"})
                         .Padding(0, 2);
};

// One frame as the loop draws it after a spinner tick: View, then the diff.
void BM_Frame120x40(benchmark::State& state) {
  FrameModel model(120, 40);
  rt::Renderer renderer(120, 40);
  renderer.Render(model.View());
  std::size_t bytes = 0;
  for (auto _ : state) {
    model.Advance();
    const std::string out = renderer.Render(model.View());
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Frame120x40)->Unit(benchmark::kMicrosecond);

// The worst case: every line written (first frame, or after a resize).
void BM_FullRedraw120x40(benchmark::State& state) {
  FrameModel model(120, 40);
  rt::Renderer renderer(120, 40);
  for (auto _ : state) {
    model.Advance();
    renderer.Invalidate();
    const std::string out = renderer.Render(model.View());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FullRedraw120x40)->Unit(benchmark::kMicrosecond);

// View alone, to see how the frame's time splits.
void BM_ViewOnly120x40(benchmark::State& state) {
  FrameModel model(120, 40);
  for (auto _ : state) {
    model.Advance();
    benchmark::DoNotOptimize(model.View());
  }
}
BENCHMARK(BM_ViewOnly120x40)->Unit(benchmark::kMicrosecond);

// A loop model for the idle measurement: with `spin` set it runs a spinner
// at 12 frames per second (the busy case, for comparison).
class IdleModel : public rt::Model {
 public:
  explicit IdleModel(bool spin)
      : spin_(spin), spinner_({"⠋", "⠙", "⠹", "⠸"}, std::chrono::nanoseconds(83'333'333)) {}
  rt::Cmd Init() override { return spin_ ? spinner_.Tick() : rt::Cmd(); }
  rt::Cmd Update(const rt::Msg& m) override { return spinner_.Update(m); }
  std::string View() const override { return "idle " + spinner_.View(); }

 private:
  bool spin_;
  rt::Spinner spinner_;
};

// Loop wake-ups per second while nothing happens (no job, no input): the
// loop sleeps in poll() without a timer, so this is 0. With a spinner the
// count follows its rate.
void BM_IdleLoopWakeups(benchmark::State& state) {
  const bool spin = state.range(0) != 0;
  tqr::bench::CountIdleWakeups(state, [&](rt::ProgramOptions opts) {
    return std::make_unique<rt::Program>(std::make_unique<IdleModel>(spin), std::move(opts));
  });
}
BENCHMARK(BM_IdleLoopWakeups)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("spinner")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Renders `n` frames after a first full one; kept out of line so that
// callgrind can count exactly this function.
__attribute__((noinline)) std::size_t TqrRenderFrames(FrameModel& model, rt::Renderer& renderer,
                                                      int n) {
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    model.Advance();
    bytes += renderer.Render(model.View()).size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--frames") {
    const int n = std::atoi(argv[2]);
    FrameModel model(120, 40);
    rt::Renderer renderer(120, 40);
    renderer.Render(model.View());
    const std::size_t bytes = TqrRenderFrames(model, renderer, n);
    std::printf("%d frames, %zu bytes written\n", n, bytes);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
