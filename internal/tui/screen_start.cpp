// Welcome, system and server screens.
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

rt::Cmd Model::keyWelcome(const rt::KeyMsg& k) {
  if (k.name == "enter") screen = ScreenSystem;
  return {};
}

rt::Cmd Model::keySystem(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    screen = ScreenWelcome;
    return {};
  }
  if (k.name == "enter" && sysIdx == 0) {
    screen = ScreenHost;
    hostIn.SetPlaceholder(t("host.placeholder"));
    return hostIn.Focus();
  }
  return {};
}

rt::Cmd Model::keyHost(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    hostIn.Blur();
    screen = ScreenSystem;
    return {};
  }
  if (k.name == "enter") {
    const std::string v = trim(hostIn.Value());
    if (v.empty()) {
      hostErr = t("host.err.empty");
      return {};
    }
    hostErr.clear();
    host = v;
    hostIn.Blur();
    return startDiscovery();
  }
  return hostIn.Update(k);
}

std::string Model::viewWelcome(int width, bool) const {
  std::string out = title(t("welcome.title")) + "\n\n";
  out += wrap(width, t("welcome.intro")) + "\n\n";
  out += theme.Muted.Render(t("welcome.lang", {"lang", langName(lang)})) + "\n\n";
  out += theme.Accent.Render(t("welcome.start"));
  return out;
}

std::string Model::viewSystem(int width, bool) const {
  std::string out = title(t("system.title")) + "\n\n";
  out +=
      theme.Selected.Render(rt::PadRight(" " + theme.Icons.Current + " SAP Business One", width));
  out += "\n" + theme.Muted.Render(wrap(width, "   " + t("system.sapb1.desc"))) + "\n\n";
  out += theme.Disabled.Render("   " + t("system.hub") + " (" + t("system.soon") + ")") + "\n\n";
  out += theme.Muted.Render(wrap(width, t("system.help")));
  return out;
}

std::string Model::viewHost(int width, bool compact) const {
  std::string out = title(t("host.title")) + "\n\n";
  if (!compact) out += wrap(width, t("host.help")) + "\n\n";
  out += theme.Primary.Render(t("host.label")) + "\n";
  out += hostIn.View() + "\n";
  if (!hostErr.empty()) {
    out += theme.Error.Render(wrap(width, theme.Icons.Failed + " " + hostErr)) + "\n";
  }
  if (!note.empty()) out += theme.Muted.Render(wrap(width, note)) + "\n";
  return out;
}

}  // namespace tqr::tui
