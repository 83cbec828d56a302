// The credentials and sign-in screens. The password is sent at most once per
// process, only over https to a certificate that is trusted or whose
// fingerprint the user confirmed, and leaves the inputs as soon as the run
// has it.
#include <algorithm>

#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

rt::Cmd Model::keyCreds(const rt::KeyMsg& k) {
  if (k.name == "up" || k.name == "shift+tab") return moveCred(-1);
  if (k.name == "down" || k.name == "tab") return moveCred(+1);
  if (k.name == "enter") {
    // A line end that came with pasted text is not the user pressing Enter:
    // it must neither move on nor start the one sign-in.
    if (k.after_text) return {};
    return credFocus == 2 ? startLogin() : moveCred(+1);
  }
  if (k.name == "esc") {
    clearCreds();
    screen = ScreenCert;
    return certTrusted() ? rt::Cmd() : pinIn.Focus();
  }
  if (k.name == "ctrl+n") {
    clearCreds();
    return enterSummary();
  }
  credErr.clear();
  return passToInputs(k);
}

rt::Cmd Model::typeIntoCred(const rt::Msg& msg) {
  rt::TextInput& in = credIn[credFocus];
  const auto* k = msg.As<rt::KeyMsg>();
  if (k == nullptr || !k->paste) return in.Update(msg);
  // The input would turn a pasted line end into a space, sent unseen behind
  // the password's mask.
  rt::KeyMsg kept = *k;
  std::erase_if(kept.text, [](char c) { return c == '\r' || c == '\n'; });
  rt::Cmd c = kept.text.empty() ? rt::Cmd() : in.Update(kept);
  std::fill(kept.text.begin(), kept.text.end(), '\0');  // may be a password
  return c;
}

rt::Cmd Model::keyLogin(const rt::KeyMsg&) {
  return {};  // only the global keys act while signing in
}

rt::Cmd Model::moveCred(int step) {
  credIn[credFocus].Blur();
  credFocus = (credFocus + step + 3) % 3;
  return credIn[credFocus].Focus();
}

void Model::clearCreds() {
  for (auto& in : credIn) {
    in.Reset();
    in.Blur();
  }
}

bool Model::canLogin() const {
  if (loginStarted) return false;
  const sapb1::Recommendation* r = rec();
  if (r == nullptr || r->Scheme != "https") return false;
  return certTrusted() || pinOK;
}

rt::Cmd Model::startLogin() {
  const std::string company = trim(credIn[0].Value());
  const std::string user = trim(credIn[1].Value());
  if (company.empty() || user.empty() || credIn[2].Length() == 0) {
    credErr = t("creds.err.missing");
    return {};
  }
  if (!canLogin()) return {};

  sapb1::DiscoverConfig cfg;
  cfg.Host = host;
  cfg.Ports = opts.Ports;
  cfg.Timeout = std::chrono::seconds(10);
  cfg.DialContext = opts.Dial;
  cfg.Company = company;
  cfg.Username = user;
  cfg.Password = connectors::Secret(credIn[2].Value());  // exactly as typed
  // The engine accepts an untrusted server only if it still shows the
  // certificate whose fingerprint the user typed.
  if (rec() == nullptr || !certTrusted()) cfg.PinSHA256 = pinTyped;
  if (!sapb1::ValidateDiscover(cfg)) {
    credErr = t("creds.err.missing");
    return {};
  }

  clearCreds();  // from here on the password lives only in the run's configuration
  loginStarted = true;
  screen = ScreenLogin;
  rt::Cmd run = runEngine(true, cfg);  // first: withProgress listens to the new job
  return withProgress(std::move(run));
}

std::string Model::maskView(int i) const {
  if (i < 0 || i > 2 || credIn[i].Length() == 0) return {};
  // Always eight marks: nothing of the password's length shows.
  std::string mask;
  for (int n = 0; n < 8; ++n) mask += theme.Unicode ? "•" : "*";
  return mask;
}

std::string Model::viewCreds(int width, bool compact) const {
  std::string out = title(t("creds.title")) + "\n";
  out += wrap(width, t("creds.why")) + "\n";
  out += theme.Warn.Render(wrap(width, t("creds.once"))) + "\n\n";

  const std::string labels[3] = {t("creds.company"), t("creds.user"), t("creds.password")};
  int labelW = 0;
  for (const auto& l : labels) labelW = std::max(labelW, rt::DisplayWidth(l));
  for (int i = 0; i < 3; ++i) {
    const bool focused = i == credFocus;
    const rt::Style& st = focused ? theme.Accent : theme.Muted;
    const std::string label = pad(labels[i], labelW) + ": ";
    out += st.Render(label);
    if (i == 2) {
      out += maskView(2);
      if (focused) out += theme.Accent.Render("_");
    } else {
      rt::TextInput in = credIn[i];  // scrolls within the rest of the line
      in.SetWidth(std::max(width - rt::DisplayWidth(label) - 1, 10));
      out += in.View();
    }
    out += "\n";
  }
  if (!credErr.empty()) {
    out += "\n" + theme.Error.Render(hang(theme.Icons.Failed + " ", width, credErr)) + "\n";
  }
  if (!compact) out += "\n";
  out += theme.Muted.Render(wrap(width, t("creds.back")));
  return out;
}

std::string Model::viewLogin(int width, bool) const {
  std::string out = title(t("login.title")) + "\n\n";
  out += spin.View() + " " + t("stage.api.name") + "\n";
  const std::string desc = theme.Muted.Render(wrap(width - 2, t("stage.api.desc")));
  out += rt::JoinHorizontal({std::string_view("  "), std::string_view(desc)}) + "\n";
  out += "  " + theme.Accent.Render(elapsed()) + "\n\n";
  out += theme.Warn.Render(wrap(width, t("login.note")));
  return out;
}

}  // namespace tqr::tui
