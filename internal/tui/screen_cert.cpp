// The certificate confirmation screen.
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

rt::Cmd Model::keyCert(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    pinIn.Blur();
    screen = ScreenDiscover;
    return {};
  }
  if (k.name == "ctrl+n") return enterSummary();
  if (k.name == "ctrl+r") {
    revealFP = !revealFP;
    return {};
  }
  if (k.name == "enter") {
    if (certTrusted()) return enterCreds();
    const auto* cert = observedCert();
    const std::string typed = trim(pinIn.Value());
    if (cert == nullptr || typed.empty() || hexOnly(typed) != hexOnly(cert->SHA256)) {
      pinErr = t("cert.err.mismatch");
      return {};
    }
    pinOK = true;
    pinTyped = typed;
    pinErr.clear();
    pinIn.Blur();
    return enterCreds();
  }
  if (certTrusted()) return {};
  return pinIn.Update(k);
}

std::string Model::viewCert(int width, bool) const {
  std::string out = title(t("cert.title")) + "\n\n";
  if (const auto* c = observedCert()) {
    if (revealFP || certTrusted()) out += wrap(width, "SHA-256: " + c->SHA256) + "\n\n";
  }
  if (!certTrusted()) {
    out += pinIn.View() + "\n";
    if (!pinErr.empty()) out += theme.Error.Render(wrap(width, pinErr)) + "\n";
  }
  return out;
}

}  // namespace tqr::tui
