// The credentials and sign-in screens.
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

rt::Cmd Model::keyCreds(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    credIn[credFocus].Blur();
    screen = ScreenCert;
    return certTrusted() ? rt::Cmd() : pinIn.Focus();
  }
  if (k.name == "ctrl+n") return enterSummary();
  if (k.name == "tab" || k.name == "shift+tab" || (k.name == "enter" && credFocus < 2)) {
    credIn[credFocus].Blur();
    credFocus = (credFocus + (k.name == "shift+tab" ? 2 : 1)) % 3;
    return credIn[credFocus].Focus();
  }
  if (k.name == "enter") {
    if (trim(credIn[0].Value()).empty() || trim(credIn[1].Value()).empty() ||
        credIn[2].Length() == 0) {
      credErr = t("creds.err.missing");
      return {};
    }
    if (loginStarted) return {};
    loginStarted = true;
    credErr.clear();
    credIn[credFocus].Blur();
    sapb1::DiscoverConfig cfg;
    cfg.Host = host;
    cfg.Ports = opts.Ports;
    cfg.Timeout = std::chrono::seconds(10);
    cfg.DialContext = opts.Dial;
    cfg.Company = trim(credIn[0].Value());
    cfg.Username = trim(credIn[1].Value());
    cfg.Password = connectors::Secret(credIn[2].TakeValue());  // the input is wiped
    if (!certTrusted()) cfg.PinSHA256 = hexOnly(pinTyped);
    screen = ScreenLogin;
    rt::Cmd run = runEngine(true, cfg);
    return withProgress(std::move(run));
  }
  return credIn[credFocus].Update(k);
}

rt::Cmd Model::keyLogin(const rt::KeyMsg&) {
  return {};  // only the global keys act while signing in
}

std::string Model::viewCreds(int width, bool) const {
  std::string out = title(t("creds.title")) + "\n\n";
  for (int i = 0; i < 3; ++i) {
    const std::string mark = i == credFocus ? theme.Icons.Current : " ";
    std::string field =
        i == 2 ? std::string(credIn[2].Length() == 0 ? "" : "********") : credIn[i].View();
    out += mark + " " + field + "\n";
  }
  if (!credErr.empty()) out += theme.Error.Render(wrap(width, credErr)) + "\n";
  return out;
}

std::string Model::viewLogin(int width, bool) const {
  return title(t("login.title")) + "\n\n" + spin.View() + " " +
         theme.Muted.Render(wrap(width - 2, t("hint.wait")));
}

}  // namespace tqr::tui
