// The certificate confirmation screen: a trusted certificate goes straight
// on; an untrusted one needs its SHA-256 fingerprint typed by the user and
// compared with the certificate the search saw. Nothing is sent from here.
#include <algorithm>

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

int Model::certReach(int, bool, int bodyLines) const {
  // The form does not say where its input ends: the whole body counts.
  return certTrusted() ? 0 : bodyLines;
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
    // A long subject is cut ("...") so that it and the date take two lines
    // at most; the reports keep it whole.
    const std::string until = t("cert.until", {"date", cert->NotAfter.substr(0, 10)});
    const auto about = [&](std::size_t keep) {
      return wrap(width, t("cert.subject", {"subject", base::PeerText(cert->Subject, keep)}) +
                             "   " + until);
    };
    std::size_t lo = 0, hi = cert->Subject.size();
    while (lo < hi) {  // the longest cut that fits, by halving
      const std::size_t mid = (lo + hi + 1) / 2;
      if (std::ranges::count(about(mid), '\n') < 2) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    out += theme.Muted.Render(about(lo)) + "\n";
  }
  out += wrap(width, t("cert.instruct")) + "\n";
  // The input scrolls within the rest of the line, so the cursor stays in
  // sight when the 95 characters do not fit beside the label.
  out += inputLine(theme.Accent, t("cert.input") + ": ", pinInput, width, InputEnd::kCursorRoom);
  if (pinError) out += "\n" + errorLine(theme, width, t(*pinError));
  out += "\n" + theme.Muted.Render(wrap(width, t("cert.skipnote")));
  return out;
}

}  // namespace tqr::tui
