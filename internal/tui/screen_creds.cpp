// The credentials screen. The password is sent at most once per process,
// only over https to a certificate that is trusted or whose fingerprint the
// user confirmed, and leaves the inputs as soon as the run has it.
#include <algorithm>

#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {

rt::Cmd Model::keyCreds(const rt::KeyMsg& k) {
  if (k.name == "up" || k.name == "shift+tab") return moveCred(-1);
  if (k.name == "down" || k.name == "tab") return moveCred(+1);
  if (k.name == "enter") {
    // Keys typed ahead or by a password manager arrive in one read with
    // their Enters, and those still move on from field to field. Only the
    // one sign-in waits for an Enter of its own: a line end pasted after the
    // password must not spend it.
    credHint.reset();
    if (credFocus != kPassword) return moveCred(+1);
    if (k.after_text) {
      credError.reset();
      credHint = Notice{"creds.enter", {}};
      return {};
    }
    return startLogin();
  }
  if (k.name == "esc") {
    clearCreds();
    screen = Screen::kCert;
    return certTrusted() ? rt::Cmd() : pinInput.Focus();
  }
  if (k.name == "ctrl+n") {
    clearCreds();
    return enterSummary();
  }
  credError.reset();
  credHint.reset();
  return passToInputs(k);
}

rt::Cmd Model::typeIntoCred(const rt::Msg& msg) {
  rt::TextInput& in = credInputs[static_cast<std::size_t>(credFocus)];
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

rt::Cmd Model::moveCred(int step) {
  credInputs[static_cast<std::size_t>(credFocus)].Blur();
  credFocus = (credFocus + step + kCredCount) % kCredCount;
  return credInputs[static_cast<std::size_t>(credFocus)].Focus();
}

void Model::clearCreds() {
  credHint.reset();
  for (auto& in : credInputs) {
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
  // Every kind of white space, as on the server name: a no-break space
  // copied with the name would spend the one sign-in.
  const std::string company = trimUnicodeSpace(credInputs[kCompany].Value());
  const std::string user = trimUnicodeSpace(credInputs[kUser].Value());
  if (company.empty() || user.empty() || credInputs[kPassword].Length() == 0) {
    credError = Notice{"creds.err.missing", {}};
    return {};
  }
  if (!canLogin()) return {};

  sapb1::DiscoverConfig cfg = sapb1::DefaultConfig(host);
  cfg.Ports = opts.Ports;
  cfg.DialContext = opts.Dial;
  cfg.Company = company;
  cfg.Username = user;
  cfg.Password = connectors::Secret(credInputs[kPassword].Value());  // exactly as typed
  // The engine accepts an untrusted server only if it still shows the
  // certificate whose fingerprint the user typed.
  if (rec() == nullptr || !certTrusted()) cfg.PinSHA256 = pinTyped;
  if (!sapb1::ValidateDiscover(cfg)) {
    credError = Notice{"creds.err.missing", {}};
    return {};
  }

  clearCreds();  // from here on the password lives only in the run's configuration
  loginStarted = true;
  screen = Screen::kLogin;
  return startRun(true, std::move(cfg));
}

std::string Model::maskView(int i) const {
  if (i < 0 || i >= kCredCount || credInputs[static_cast<std::size_t>(i)].Length() == 0) return {};
  // Always eight marks: nothing of the password's length shows.
  std::string mask;
  for (int n = 0; n < 8; ++n) mask += theme.Unicode ? "•" : "*";
  return mask;
}

std::string Model::viewCreds(int width, bool compact) const {
  return credsParts(width, compact).Join();
}

BodyParts Model::credsParts(int width, bool compact) const {
  BodyParts b;
  BodyParts::Add(b.head, title(t("creds.title")));
  b.Lead(wrap(width, t("creds.why")));
  b.Lead(theme.Warn.Render(wrap(width, t("creds.once"))));
  b.Lead("");

  const std::string labels[kCredCount] = {t("creds.company"), t("creds.user"), t("creds.password")};
  int labelW = 0;
  for (const auto& l : labels) labelW = std::max(labelW, rt::DisplayWidth(l));
  for (int i = 0; i < kCredCount; ++i) {
    const bool focused = i == credFocus;
    const rt::Style& st = focused ? theme.Accent : theme.Muted;
    const std::string label = pad(labels[i], labelW) + ": ";
    std::string line;
    if (i == kPassword) {
      line = st.Render(label) + maskView(kPassword);
      if (focused) line += theme.Accent.Render("_");
    } else {
      line = inputLine(st, label, credInputs[static_cast<std::size_t>(i)], width,
                       InputEnd::kCursorRoom);
    }
    b.focus.push_back(std::move(line));
  }
  if (credError) {
    b.focus.emplace_back();
    BodyParts::Add(b.focus, errorLine(theme, width, t(*credError)));
  } else if (credHint) {
    b.focus.emplace_back();
    BodyParts::Add(b.focus, theme.Accent.Render(wrap(width, t(*credHint))));
  }
  if (!compact) b.trail.emplace_back();
  BodyParts::Add(b.trail, theme.Muted.Render(wrap(width, t("creds.back"))));
  return b;
}

const ScreenRow Model::kCredsScreen = {
    .step = 5,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyCreds(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewCreds(width, compact); },
    .hints = [](const State&) -> std::vector<std::string_view> {
      return {"hint.field", "hint.next", "hint.back", "hint.skip"};
    },
    .parts = [](const Model& m, int width, bool compact) { return m.credsParts(width, compact); },
    .type = [](Model& m, const rt::Msg& msg) { return m.typeIntoCred(msg); },
};

}  // namespace tqr::tui
