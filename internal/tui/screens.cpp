// Key handlers and views of the screens around the search: plain first
// versions that keep the wizard usable end to end.
#include <algorithm>
#include <cctype>

#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"

namespace tqr::tui {
namespace {

std::string trim(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), ws));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), ws).base(), s.end());
  return s;
}

// Upper-case hex digits only, so "aa:bb" and "AABB" compare equal.
std::string hexOnly(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

}  // namespace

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

rt::Cmd Model::keySummary(const rt::KeyMsg& k) {
  if (k.name == "enter" || k.name == "esc" || k.name == "q") {
    quitting = true;
    return rt::Quit();
  }
  if (k.name == "o" || k.name == "c") {
    const bool open = k.name == "o";
    const std::string arg = open ? repDir : repJSON;
    if (arg.empty()) {
      note = t("summary.actionfail");
      return {};
    }
    return [open, arg, fn = open ? opts.OpenDir : opts.CopyText]() -> rt::Msg {
      const std::string err = fn(arg);
      if (!err.empty()) return actionMsg{"summary.actionfail"};
      return actionMsg{open ? "summary.opened" : "summary.copied"};
    };
  }
  return {};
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

std::string Model::viewSummary(int width, bool) const {
  std::string out = title(t("summary.title")) + "\n\n";
  if (hasSummary) out += theme.Primary.Render(t(summary.VerdictKey)) + "\n\n";
  if (!repJSON.empty()) {
    out += wrap(width, t("summary.report.json", {"path", repJSON})) + "\n";
    out += wrap(width, t("summary.report.text", {"path", repTxt})) + "\n";
  } else if (repErr) {
    out += theme.Warn.Render(wrap(width, t("summary.report.fail", {"dir", repDir}))) + "\n";
  }
  if (!note.empty()) out += theme.Muted.Render(wrap(width, note)) + "\n";
  return out;
}

}  // namespace tqr::tui
