// The sign-in screen: shown while the one sign-in runs.
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {

// The local keys are ignored, so Esc cannot go back to the credentials while the sign-in runs.
rt::Cmd Model::keyLogin(const rt::KeyMsg&) {
  return {};  // only the global keys act while signing in
}

// The compact flag is unused. The spinner and elapsed time show the one sign-in is still running.
std::string Model::viewLogin(int width, bool) const {
  std::string out = title(t("login.title")) + "\n\n";
  out += spinner.View() + " " + t("stage.api.name") + "\n";
  const std::string desc = theme.Muted.Render(wrap(width - 2, t("stage.api.desc")));
  out += rt::JoinHorizontal({std::string_view("  "), std::string_view(desc)}) + "\n";
  out += "  " + theme.Accent.Render(elapsed()) + "\n\n";
  out += theme.Warn.Render(wrap(width, t("login.note")));
  return out;
}

// Step 5 matches the credentials screen, so the breadcrumb does not advance. With no parts and no
// type, the top matters most and there is nothing to type into.
const ScreenRow Model::kLoginScreen = {
    .step = 5,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyLogin(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewLogin(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> { return {"hint.wait"}; },
};

}  // namespace tqr::tui
