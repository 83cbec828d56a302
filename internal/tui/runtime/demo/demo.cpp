// A small program on the terminal UI runtime: shows each key's name, a text
// input, a spinner and the window size. For trying the runtime by hand and
// for the tmux test; Ctrl+C quits.
//
//   tqr_tui_demo [--no-alt-screen]
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/system.h"

#include "internal/tui/runtime/program.h"
#include "internal/tui/runtime/spinner.h"
#include "internal/tui/runtime/style.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/runtime/textinput.h"

namespace rt = tqr::tui::rt;

namespace {

// Each AdaptiveColor lists the light-background colour first and the dark-background colour
// second.
const rt::Style kTitle = rt::Style().Bold().Foreground(rt::AdaptiveColor{"#0B2545", "#8FB3E8"});
const rt::Style kMuted = rt::Style().Foreground(rt::AdaptiveColor{"#6B7280", "#9CA3AF"});
const rt::Style kAccent = rt::Style().Bold().Foreground(rt::AdaptiveColor{"#00796B", "#2DD4BF"});

class Demo : public rt::Model {
 public:
  // Ten frames, one every 83,333,333 ns, which is about 12 frames a second.
  Demo()
      : spin_({"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"},
              std::chrono::nanoseconds(83'333'333), kAccent) {
    input_.SetCharLimit(40);
    input_.SetPlaceholder("type here");
  }

  // The input takes focus at start, so typed keys edit it without a click or key first.
  rt::Cmd Init() override { return input_.Focus(); }

  rt::Cmd Update(const rt::Msg& msg) override {
    if (const auto* ws = msg.As<rt::WindowSizeMsg>()) {
      w_ = ws->width;
      h_ = ws->height;
      return {};
    }
    // While spinning is off, a tick gets no follow-up command, so the tick chain ends there.
    if (msg.Is<rt::SpinnerTickMsg>()) return spinning_ ? spin_.Update(msg) : rt::Cmd();
    if (const auto* k = msg.As<rt::KeyMsg>()) {
      if (k->paste) {
        // A paste is shown on one line with each newline drawn as "|", plus its line count. For
        // example, "a\nb" shows as "[a|b] 2 lines".
        int lines = 1;
        std::string shown;
        for (char c : k->text) {
          if (c == '\n') {
            ++lines;
            shown += "|";
          } else {
            shown += c;
          }
        }
        paste_ = "[" + shown + "] " + std::to_string(lines) + " lines";
      }
      keys_.push_back(k->paste ? std::string("paste") : k->name);
      // Only the six most recent key names are kept.
      if (keys_.size() > 6) keys_.pop_front();
      // Ctrl+C and Ctrl+R return here, so the text input never sees them.
      if (k->name == "ctrl+c") return rt::Quit();
      if (k->name == "ctrl+r") {  // spinner on/off
        spinning_ = !spinning_;
        // Turning the spinner on starts a new tick chain. Turning it off relies on the check above
        // to end the old one.
        return spinning_ ? spin_.Tick() : rt::Cmd();
      }
    }
    // All other keys and all other messages go to the text input.
    return input_.Update(msg);
  }

  std::string View() const override {
    // The key list gets six columns less than the window, but never below 10. For an 80-column
    // window that is 74.
    const int inner = std::max(w_ - 6, 10);
    std::string body;
    body +=
        kTitle.Render("Runtime demo") + "  " + kMuted.Render("Ctrl+C quits, Ctrl+R spins") + "\n\n";
    body += "size: " + std::to_string(w_) + "x" + std::to_string(h_) + "\n";
    body += "last: " + (keys_.empty() ? std::string("-") : keys_.back()) + "\n";
    std::string recent;
    for (const auto& k : keys_) recent += (recent.empty() ? "" : " ") + k;
    body += rt::Block("keys: " + recent, inner) + "\n";
    body += "paste: " + (paste_.empty() ? std::string("-") : paste_) + "\n";
    body += kAccent.Render("input: ") + input_.View() + "\n";
    body += "spinner: " + (spinning_ ? spin_.View() : std::string("off"));
    // The panel is built on each View, so its width follows the latest window size, with a floor
    // of 12.
    const rt::Style panel = rt::Style()
                                .Border(rt::RoundedBorder())
                                .BorderForeground(rt::AdaptiveColor{"#94A3B8", "#475569"})
                                .Padding(0, 2)
                                .Width(std::max(w_ - 2, 12));
    return panel.Render(body);
  }

 private:
  rt::TextInput input_;
  rt::Spinner spin_;
  bool spinning_ = false;
  std::deque<std::string> keys_;
  std::string paste_;
  int w_ = 80;
  int h_ = 24;
};

}  // namespace

int main(int argc, char** argv) {
  rt::ProgramOptions opts;
  // The alternate screen stays on unless the first argument is exactly "--no-alt-screen".
  opts.alt_screen = !(argc > 1 && std::string_view(argv[1]) == "--no-alt-screen");
  rt::SetStyleContext(
      {rt::DetectColorProfile(rt::EnvFromProcess(), tqr::platform::kWindows), true});
  rt::Program p(std::make_unique<Demo>(), std::move(opts));
  // If Run fails, its message goes to stderr and the program exits with status 2.
  if (auto r = p.Run(); !r) {
    std::fprintf(stderr, "error: %s\n", r.error().message.c_str());
    return 2;
  }
  return 0;
}
