// The certificate confirmation screen: a trusted certificate goes straight
// on; an untrusted one needs its fingerprint (SHA-256, or the SHA-1
// thumbprint) typed or pasted by the user and compared with the certificate
// the search saw. Nothing is sent from here.
#include <algorithm>
#include <cctype>

#include "internal/base/text.h"
#include "internal/connectors/sapb1/cert.h"
#include "internal/tui/fingerprint.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/screen_row.h"

namespace tqr::tui {
namespace {

// What a character that is not a hex digit gets: the digit it may stand
// for, or only that it is not one.
Notice notHex(char c) {
  const char digit = lookalikeDigit(c);
  if (digit != 0) {
    return Notice{"cert.err.lookalike",
                  {"char", std::string(1, c), "digit", std::string(1, digit)}};
  }
  return Notice{"cert.err.nothex", {"char", std::string(1, c)}};
}

}  // namespace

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
  pinError.reset();  // a character that cannot be in a fingerprint sets its own
  return passToInputs(k);
}

rt::Cmd Model::typeIntoPin(const rt::Msg& msg) {
  const auto* k = msg.As<rt::KeyMsg>();
  // Everything typed is kept, so nothing vanishes unseen; a typed character
  // that cannot be part of a fingerprint is named at once (a paste may hold
  // a label, which Enter looks past).
  if (k != nullptr && !k->paste && k->text.size() == 1) {
    const char c = k->text[0];
    const bool fits = std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == ' ' ||
                      c == '-' || c == '.';
    if (!fits) pinError = notHex(c);
  }
  return pinInput.Update(msg);
}

rt::Cmd Model::checkPin() {
  if (certTrusted()) return enterCreds();
  const sapb1::CertInfo* cert = observedCert();
  if (cert == nullptr) return {};
  using Kind = FoundFingerprint::Kind;
  const FoundFingerprint found = findFingerprint(pinInput.Value());
  if (found.kind == Kind::kSeveral) {
    pinError = Notice{"cert.err.several", {}};
    return {};
  }
  if (found.kind == Kind::kNone) {
    if (found.lookalike != 0) {
      pinError = notHex(found.lookalike);
    } else if (found.longest >= 16) {
      pinError = Notice{"cert.err.count", {"count", std::to_string(found.longest)}};
    } else {
      pinError = Notice{"cert.err.format", {}};
    }
    return {};
  }
  // A SHA-1 thumbprint is compared with the certificate the server
  // presented; the sign-in is then pinned to that certificate's SHA-256.
  const bool bySHA1 = found.kind == Kind::kSHA1;
  const std::string seen =
      bySHA1 ? base::AsciiLower(cert->SHA1) : sapb1::NormalizePin(cert->SHA256).value_or("");
  if (!seen.empty() && seen == found.hex) {
    const std::string typed(base::TrimAsciiSpace(pinInput.Value()));
    pinOK = true;
    pinBySHA1 = bySHA1;
    pinTyped = bySHA1 ? cert->SHA256 : sapb1::NormalizePin(typed) ? typed : found.hex;
    pinError.reset();
    pinInput.Blur();
    return enterCreds();
  }
  pinOK = false;
  pinBySHA1 = false;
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
    b.Lead(theme.Muted.Render(about(lo)));
  }
  b.Lead(wrap(width, t("cert.instruct")));
  // The input scrolls within the rest of the line, so the cursor stays in
  // sight when a pasted line does not fit beside the label.
  BodyParts::Add(b.focus, inputLine(theme.Accent, t("cert.input") + ": ", pinInput, width,
                                    InputEnd::kCursorRoom));
  if (pinError) BodyParts::Add(b.focus, errorLine(theme, width, t(*pinError)));
  BodyParts::Add(b.trail, theme.Muted.Render(wrap(width, t("cert.skipnote"))));
  return b;
}

const ScreenRow Model::kCertScreen = {
    .step = 4,
    .key = [](Model& m, const rt::KeyMsg& k) { return m.keyCert(k); },
    .view = [](const Model& m, int width, bool compact) { return m.viewCert(width, compact); },
    .hints = [](const State& s) -> std::vector<std::string_view> {
      if (s.certTrusted()) return {"hint.next", "hint.back", "hint.skip"};
      return {"hint.confirm", "hint.back", "hint.skip", "hint.reveal"};
    },
    .parts = [](const Model& m, int width, bool compact) { return m.certParts(width, compact); },
    .type = [](Model& m, const rt::Msg& msg) { return m.typeIntoPin(msg); },
};

}  // namespace tqr::tui
