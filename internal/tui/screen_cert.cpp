// The certificate confirmation screen: a trusted certificate goes straight
// on; an untrusted one needs its SHA-256 fingerprint typed by the user and
// compared with the certificate the search saw. Nothing is sent from here.
#include "internal/connectors/sapb1/cert.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "internal/tui/strings.h"

namespace tqr::tui {

std::string hexFilter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':') {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> normalizeFP(std::string_view text) {
  auto pin = sapb1::NormalizePin(text);
  if (!pin) return std::nullopt;
  return *pin;
}

std::vector<std::string> groupFP(std::string_view fp) {
  const auto norm = normalizeFP(fp);
  if (!norm) return {std::string(fp)};
  std::vector<std::string> lines(2);
  for (std::size_t i = 0; i < 32; ++i) {
    std::string& line = lines[i / 16];
    if (!line.empty()) line.push_back(':');
    for (std::size_t j = 0; j < 2; ++j) {
      line.push_back(
          static_cast<char>(std::toupper(static_cast<unsigned char>((*norm)[2 * i + j]))));
    }
  }
  return lines;
}

bool isSHA1Thumbprint(std::string_view text) {
  int digits = 0;
  for (char c : trim(std::string(text))) {
    if (c == ':' || c == ' ') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    ++digits;
  }
  return digits == 40;
}

rt::Cmd Model::keyCert(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    pinIn.Blur();
    screen = ScreenDiscover;
    return {};
  }
  if (k.name == "enter") return checkPin();
  if (k.name == "ctrl+n") {
    pinIn.Blur();
    return enterSummary();
  }
  if (k.name == "ctrl+r") {
    revealFP = !revealFP;
    return {};
  }
  pinErr.clear();  // even when the filter then drops the key
  return passToInputs(k);
}

rt::Cmd Model::typeIntoPin(const rt::Msg& msg) {
  const auto* k = msg.As<rt::KeyMsg>();
  if (k == nullptr || k->text.empty()) return pinIn.Update(msg);  // editing keys, blinks
  rt::KeyMsg kept = *k;
  kept.text = hexFilter(k->text);
  if (kept.text.empty()) return {};
  return pinIn.Update(kept);
}

rt::Cmd Model::checkPin() {
  if (certTrusted()) return enterCreds();
  const sapb1::CertInfo* cert = observedCert();
  if (cert == nullptr) return {};
  const std::string typed = trim(pinIn.Value());
  const auto norm = normalizeFP(typed);
  if (!norm) {
    pinErr = t(isSHA1Thumbprint(typed) ? "cert.err.sha1" : "cert.err.format");
    return {};
  }
  if (norm == normalizeFP(cert->SHA256)) {
    pinOK = true;
    pinTyped = typed;
    pinErr.clear();
    pinIn.Blur();
    return enterCreds();
  }
  pinOK = false;
  pinErr = t("cert.err.mismatch");
  return {};
}

bool Model::certConfirmed() const {
  if (!pinOK) return false;
  const sapb1::CertInfo* cert = observedCert();
  if (cert == nullptr) return false;
  const auto seen = normalizeFP(cert->SHA256);
  return seen && seen == normalizeFP(pinTyped);
}

std::string Model::viewCert(int width, bool compact) const {
  std::string out;
  if (certTrusted()) {
    out += title(t("cert.trusted.title")) + "\n\n";
    out += wrap(width, t("cert.trusted.body")) + "\n\n";
    out += theme.Accent.Render(t("disc.next.continue")) + "\n\n";
    out += theme.Muted.Render(wrap(width, t("cert.skipnote")));
    return out;
  }
  out += title(t("cert.title")) + "\n";
  out += wrap(width, t("cert.why")) + "\n";
  if (!compact) out += theme.Muted.Render(wrap(width, t("gloss.fingerprint"))) + "\n";
  out += "\n";
  if (const sapb1::CertInfo* cert = observedCert()) {
    out += theme.Accent.Render(t("cert.fp")) + "\n";
    if (revealFP) {
      for (const std::string& line : groupFP(cert->SHA256)) {
        out += theme.Primary.Render(line) + "\n";
      }
    } else {
      out += theme.Muted.Render(wrap(width, t("cert.hidden"))) + "\n";
    }
    const std::string about = t("cert.subject", {"subject", cert->Subject}) + "   " +
                              t("cert.until", {"date", cert->NotAfter.substr(0, 10)});
    out += theme.Muted.Render(wrap(width, about)) + "\n";
  }
  out += wrap(width, t("cert.instruct")) + "\n";
  const std::string label = t("cert.input") + ": ";
  // The input scrolls within the rest of the line, so the cursor stays in
  // sight when the 95 characters do not fit beside the label.
  rt::TextInput in = pinIn;
  in.SetWidth(std::max(width - rt::DisplayWidth(label) - 1, 10));
  out += theme.Accent.Render(label) + in.View();
  if (!pinErr.empty()) {
    out += "\n" + theme.Error.Render(hang(theme.Icons.Failed + " ", width, pinErr));
  }
  out += "\n" + theme.Muted.Render(wrap(width, t("cert.skipnote")));
  return out;
}

}  // namespace tqr::tui
