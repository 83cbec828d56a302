// The welcome screen: what the program does and does not do.
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {

// Only Enter does anything here, moving to the system screen; no command is returned. The language
// switch and Ctrl+C are handled earlier, in onKey.
rt::Cmd Model::keyWelcome(const rt::KeyMsg& k) {
  if (k.name == "enter") screen = Screen::kSystem;
  return {};
}

std::string Model::viewWelcome(int width, bool) const {
  std::string out = title(t("welcome.title")) + "\n\n";
  out += wrap(width, t("welcome.intro")) + "\n\n";
  out += theme.Accent.Render(t("welcome.safe.title"));
  const std::string mark = theme.Success.Render(theme.Icons.Passed + " ");
  // Reads the four catalog keys welcome.safe.1 to welcome.safe.4. Each one hangs under a
  // passed-icon mark, so wrapped lines line up under the text and not under the icon.
  for (int i = 1; i <= 4; ++i) {
    out += "\n" + hang(mark, width, t("welcome.safe." + std::to_string(i)));
  }
  // Names the current language, so after a switch this line shows the new one.
  out += "\n\n" + theme.Muted.Render(t("welcome.lang", {"lang", langName(lang)}));
  out += "\n" + theme.Accent.Render(t("welcome.start"));
  return out;
}

const ScreenRow Model::kWelcomeScreen = {
    .step = 0,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyWelcome(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewWelcome(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> { return {"hint.start"}; },
};

}  // namespace tqr::tui
