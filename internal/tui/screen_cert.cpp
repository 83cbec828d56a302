// The certificate confirmation screen: a trusted certificate goes straight
// on; an untrusted one needs its SHA-256 fingerprint typed by the user and
// compared with the certificate the search saw. Nothing is sent from here.
#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/tui/fingerprint.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"

namespace tqr::tui {

rt::Cmd Model::keyCert(const rt::KeyMsg& k) {
  if (k.name == "esc") {
    pinInput.Blur();
    screen = Screen::kDiscover;
    return {};
  }
  if (k.name == "enter") return checkPin();
  if (k.name == "ctrl+n") {
    pinInput.Blur();
    return enterSummary();
  }
  if (k.name == "ctrl+r") {
    revealFP = !revealFP;
    return {};
  }
  pinError.reset();  // even when the filter then drops the key
  return passToInputs(k);
}

rt::Cmd Model::typeIntoPin(const rt::Msg& msg) {
  const auto* k = msg.As<rt::KeyMsg>();
  if (k == nullptr || k->text.empty()) return pinInput.Update(msg);  // editing keys, blinks
  rt::KeyMsg kept = *k;
  kept.text = hexFilter(k->text);
  if (kept.text.empty()) return {};
  return pinInput.Update(kept);
}

rt::Cmd Model::checkPin() {
  if (certTrusted()) return enterCreds();
  const sapb1::CertInfo* cert = observedCert();
  if (cert == nullptr) return {};
  const std::string typed(base::TrimAsciiSpace(pinInput.Value()));
  const auto pin = sapb1::NormalizePin(typed);
  if (!pin) {
    pinError = Notice{isSHA1Thumbprint(typed) ? "cert.err.sha1" : "cert.err.format", {}};
    return {};
  }
  if (const auto seen = sapb1::NormalizePin(cert->SHA256); seen && *seen == *pin) {
    pinOK = true;
    pinTyped = typed;
    pinError.reset();
    pinInput.Blur();
    return enterCreds();
  }
  pinOK = false;
  pinError = Notice{"cert.err.mismatch", {}};
  return {};
}

std::string Model::viewCert(int width, bool compact) const {
  return certParts(width, compact).Join();
}

BodyParts Model::certParts(int width, bool compact) const {
  BodyParts b;
  if (certTrusted()) {
    BodyParts::Add(b.trail, title(t("cert.trusted.title")) + "\n\n" +
                                wrap(width, t("cert.trusted.body")) + "\n\n" +
                                theme.Accent.Render(t("disc.next.continue")) + "\n\n" +
                                theme.Muted.Render(wrap(width, t("cert.skipnote"))));
    return b;
  }
  BodyParts::Add(b.head, title(t("cert.title")));
  b.Lead(wrap(width, t("cert.why")));
  if (!compact) b.Lead(theme.Muted.Render(wrap(width, t("gloss.fingerprint"))));
  b.Lead("");
  if (const sapb1::CertInfo* cert = observedCert()) {
    b.Lead(theme.Accent.Render(t("cert.fp")));
    if (revealFP) {
      for (const std::string& line : groupFP(cert->SHA256)) {
        b.Lead(theme.Primary.Render(line));
      }
    } else {
      b.Lead(theme.Muted.Render(wrap(width, t("cert.hidden"))));
    }
    const std::string about = t("cert.subject", {"subject", cert->Subject}) + "   " +
                              t("cert.until", {"date", cert->NotAfter.substr(0, 10)});
    b.Lead(theme.Muted.Render(wrap(width, about)));
  }
  b.Lead(wrap(width, t("cert.instruct")));
  // The input scrolls within the rest of the line, so the cursor stays in
  // sight when the 95 characters do not fit beside the label.
  BodyParts::Add(b.focus, inputLine(theme.Accent, t("cert.input") + ": ", pinInput, width,
                                    InputEnd::kCursorRoom));
  if (pinError) BodyParts::Add(b.focus, errorLine(theme, width, t(*pinError)));
  BodyParts::Add(b.trail, theme.Muted.Render(wrap(width, t("cert.skipnote"))));
  return b;
}

}  // namespace tqr::tui
