// The certificate screen driven headless: the fingerprint found in typed and
// pasted text, the check on Enter with its messages, the other keys, and the
// body in both variants.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/connectors/sapb1/cert.h"
#include "internal/i18n/i18n.h"
#include "internal/tui/fingerprint.h"
#include "internal/tui/host_name.h"
#include "internal/tui/layout.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

namespace fx = report::testing;

using testing::Access;
using testing::AfterSearch;
using testing::Char;
using testing::Key;
using testing::kUntrusted;
using testing::Loop;
using testing::NoticeText;
using testing::Paste;
using testing::SetLang;
using testing::TestFP;
using testing::TestOptions;

// The certificate fingerprint the tests expect: 64 hex digits in colon-separated pairs, 95
// characters in all. The cases derive the lower-case, colon-free and paired forms from it.
const std::string kFP = TestFP(1);

// A space key event; cases use it where Char would not give the name "space".
rt::KeyMsg Space() {
  return {"space", " ", false};
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Removes every colon, not only the first.
std::string WithoutColons(std::string s) {
  std::erase(s, ':');
  return s;
}

// The observed certificate's SHA-1 thumbprint (made up, as its SHA-256 is).
const std::string kSHA1 = WithoutColons(TestFP(7)).substr(0, 40);

// A search of "sap01" that found `fp` with `trust`.
sapb1::DiscoverResult Sap01(sapb1::TrustKind trust, std::string fp) {
  // Assumes fx::Found gives the first port a certificate. Its SHA-1 is overwritten so that
  // thumbprint matches can be checked against kSHA1.
  sapb1::DiscoverResult r = fx::Found(trust, fp);
  r.Host = "sap01";
  r.Ports[0].Cert->SHA1 = kSHA1;
  return r;
}

// A model on the certificate screen, reached the way a user does: Enter on
// a finished search of "sap01".
std::unique_ptr<Model> OnCert(sapb1::TrustKind trust = kUntrusted, std::string fp = kFP) {
  // Reaches the screen through the real key path rather than by setting state. EXPECT_EQ records a
  // failure but still returns the model.
  auto m = New(TestOptions());
  AfterSearch(*m, Sap01(trust, std::move(fp)));
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  return m;
}

// The text of `key` with up to two placeholders filled from `args`.
std::string Text(const Model& m, const std::string& key, const std::vector<std::string>& args) {
  // Access::T takes placeholders as name, value pairs. Four args fill two pairs and two args fill
  // one; any other count, such as zero, fills none.
  if (args.size() == 4) return Access::T(m, key, {args[0], args[1], args[2], args[3]});
  if (args.size() == 2) return Access::T(m, key, {args[0], args[1]});
  return Access::T(m, key);
}

// "3A 7F ..." (or another separator) as certificate viewers show it.
std::string Pairs(const std::string& digits, const std::string& sep) {
  // Groups every two characters: "3A7F01" with " " gives "3A 7F 01". An odd length leaves the last
  // character as a group of its own.
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) out += sep;
    out += digits.substr(i, 2);
  }
  return out;
}

// NormalizePin accepts colons, outer spaces and either case, and yields nothing for 62 digits or
// an empty string. groupFP splits 64 digits into two lines of 16 pairs. Each line is 47
// characters, and kFP's character 47 is the colon between them. Text that is not a fingerprint
// comes back as one unchanged line.
TEST(CertHelpers, NormaliseAndGroup) {
  EXPECT_EQ(sapb1::NormalizePin(kFP).value_or(""), Lower(WithoutColons(kFP)));
  EXPECT_EQ(sapb1::NormalizePin("  " + Lower(kFP) + " ").value_or(""), Lower(WithoutColons(kFP)));
  EXPECT_FALSE(sapb1::NormalizePin(WithoutColons(kFP).substr(0, 62)).has_value());
  EXPECT_FALSE(sapb1::NormalizePin("").has_value());

  const auto lines = groupFP(Lower(WithoutColons(kFP)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kFP.substr(0, 47));
  EXPECT_EQ(lines[1], kFP.substr(48));
  EXPECT_EQ(groupFP("not a fingerprint"), std::vector<std::string>{"not a fingerprint"});
}

// The fingerprint inside what people paste: the labels of certificate
// viewers, openssl, the reports and e-mails, in both languages.
TEST(FindFingerprint, OneRunOfHexDigitsInsideLabelledText) {
  using Kind = FoundFingerprint::Kind;
  // The form every SHA-256 case expects findFingerprint to report: lower case, no separators.
  const std::string digits = Lower(WithoutColons(kFP));
  // A 40-digit SHA-1 taken from a different test fingerprint, so it matches nothing on the
  // certificate.
  const std::string sha1 = WithoutColons(TestFP(2)).substr(0, 40);
  // These multi-byte sequences are the invisible mark and no-break space that the case labels
  // refer to.
  const std::string lrm = "\xE2\x80\x8E";
  const std::string nbsp = "\xC2\xA0";
  // Both typo copies rely on kFP containing "40" and "11". Without them, find returns npos and
  // replace throws.
  std::string typoO = kFP;  // "2A:35:4O:..." read out over the phone
  typoO.replace(typoO.find("40"), 2, "4O");
  std::string typoL = kFP;
  typoL.replace(typoL.find("11"), 2, "1l");
  // hex stays empty whenever no single fingerprint is found. longest is the length of the longest
  // digit run in that case, such as 62 or 66, and lookalike is the letter that broke a run.
  struct Case {
    std::string label;
    std::string text;
    Kind kind;
    std::string hex{};  // SHA-256 and SHA-1: the digits found
    int longest = 0;
    char lookalike = 0;
  };
  const std::vector<Case> cases = {
      {"Fingerprint: with colons", "Fingerprint: " + kFP, Kind::kSHA256, digits},
      {"SHA256:", "SHA256: " + kFP, Kind::kSHA256, digits},
      {"Huella: (its hex letters stay out)", "Huella: " + kFP, Kind::kSHA256, digits},
      {"openssl's sha256 Fingerprint=", "sha256 Fingerprint=" + kFP + "\n", Kind::kSHA256, digits},
      {"the report's own line", "  SHA-256 fingerprint: " + kFP, Kind::kSHA256, digits},
      {"the JSON report", "\"sha256\": \"" + kFP + "\",", Kind::kSHA256, digits},
      {"a hex word just before", "Huella de la CA: " + kFP, Kind::kSHA256, digits},
      {"lower case without separators", digits, Kind::kSHA256, digits},
      {"pairs with spaces and an invisible mark", lrm + Pairs(digits, " ") + "\n", Kind::kSHA256,
       digits},
      {"pairs with no-break spaces", Pairs(digits, nbsp), Kind::kSHA256, digits},
      {"pairs with dashes", Pairs(digits, "-"), Kind::kSHA256, digits},
      {"mixed separators", kFP.substr(0, 20) + "  " + kFP.substr(20), Kind::kSHA256, digits},
      {"the same one twice counts once", kFP + "\n" + Lower(kFP), Kind::kSHA256, digits},
      {"openssl's SHA1 Fingerprint=", "SHA1 Fingerprint=" + Pairs(sha1, ":"), Kind::kSHA1,
       Lower(sha1)},
      {"Windows' Thumbprint", "Thumbprint: " + lrm + Pairs(Lower(sha1), " "), Kind::kSHA1,
       Lower(sha1)},
      {"Huella digital, one word", "Huella digital: " + sha1, Kind::kSHA1, Lower(sha1)},
      {"nothing", "hello", Kind::kNone},
      {"two digits", "12", Kind::kNone, "", 2},
      {"62 digits", "SHA256: " + digits.substr(0, 62), Kind::kNone, "", 62},
      {"66 digits in one word", digits + "ab", Kind::kNone, "", 66},
      {"two fingerprints", kFP + "\n" + TestFP(2), Kind::kSeveral},
      {"a SHA-256 and a SHA-1", "SHA256: " + kFP + "\nSHA1: " + sha1, Kind::kSeveral},
      {"letter O for zero", "Fingerprint: " + typoO, Kind::kNone, "", 58, 'O'},
      {"letter l for one", typoL, Kind::kNone, "", 42, 'l'},
  };
  // SCOPED_TRACE attaches the case label to any failing expectation in this loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FoundFingerprint f = findFingerprint(c.text);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.hex, c.hex);
    EXPECT_EQ(f.longest, c.longest);
    EXPECT_EQ(f.lookalike, c.lookalike);
  }
}

// What Enter says about what was typed or pasted, and what a match keeps.
TEST(CertScreen, EnterFindsTheFingerprintInWhatWasPasted) {
  // This keeps kFP's own case; the cases lower-case or pair it as needed.
  const std::string digits = WithoutColons(kFP);
  const std::string other = WithoutColons(TestFP(2));
  // One Char per digit exercises the typed path, as opposed to a single paste.
  std::vector<rt::KeyMsg> typedLower;
  for (char c : Lower(digits)) typedLower.push_back(Char(std::string(1, c)));
  std::string typoO = kFP;
  typoO.replace(typoO.find("40"), 2, "4O");
  // A line longer than the old 95-character input, the fingerprint at its end.
  const std::string longLine =
      "Huella digital SHA-256 del certificado del servidor sap01 "
      "(puerto 50000), enviada por el administrador: " +
      kFP;
  struct Case {
    std::string label;
    std::vector<rt::KeyMsg> keys;
    std::string wantErrKey;  // empty: a match
    std::vector<std::string> args{};
    bool bySHA1 = false;
  };
  // Each case with an empty wantErrKey must be accepted. The "62 digits" case also checks that the
  // count placeholder is filled with 62.
  const std::vector<Case> cases = {
      {"typed in lower case without colons", typedLower, ""},
      {"pasted upper case with colons", {Paste(kFP)}, ""},
      {"pasted with its label", {Paste("Huella: " + kFP)}, ""},
      {"pasted with openssl's label", {Paste("sha256 Fingerprint=" + kFP + "\n")}, ""},
      {"a long line is not cut", {Paste(longLine)}, ""},
      {"typed spaces are kept and ignored",
       {Paste(digits.substr(0, 10)), Space(), Paste(digits.substr(10))},
       ""},
      {"the SHA-1 thumbprint of this certificate",
       {Paste("Thumbprint: " + Pairs(kSHA1, " "))},
       "",
       {},
       true},
      {"62 digits", {Paste(digits.substr(0, 62))}, "cert.err.count", {"count", "62"}},
      {"two digits", {Paste("12")}, "cert.err.format"},
      {"two fingerprints", {Paste(kFP + "\n" + TestFP(2))}, "cert.err.several"},
      {"a letter O for a zero", {Paste(typoO)}, "cert.err.lookalike", {"char", "O", "digit", "0"}},
      {"another certificate's fingerprint", {Paste(other)}, "cert.err.mismatch"},
      {"another certificate's thumbprint", {Paste(other.substr(0, 40))}, "cert.err.mismatch"},
      {"nothing typed", {}, "cert.err.format"},
  };
  // A fresh model per case keeps pinOK, pinTyped and pinError from carrying over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnCert();
    for (const auto& k : c.keys) m->Update(k);
    // The value is captured before Enter, so the error branch can check that the input was left as
    // typed.
    const std::string input = m->state().pinInput.Value();
    const rt::Cmd cmd = m->Update(Key("enter"));
    // A match moves to the credentials screen with focus on the first credential input. pinTyped
    // normalizes to kFP's SHA-256 even when the SHA-1 thumbprint was given.
    if (c.wantErrKey.empty()) {
      EXPECT_EQ(m->state().screen, Screen::kCreds);
      EXPECT_TRUE(m->state().pinOK);
      EXPECT_EQ(m->state().pinBySHA1, c.bySHA1);
      // The sign-in is pinned to the certificate's SHA-256 either way.
      EXPECT_EQ(sapb1::NormalizePin(m->state().pinTyped).value_or(""), Lower(digits));
      EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
      EXPECT_FALSE(m->state().pinInput.Focused());
      EXPECT_TRUE(m->state().credInputs[0].Focused());
      EXPECT_TRUE(static_cast<bool>(cmd));  // the cursor's blink
    } else {
      EXPECT_EQ(m->state().screen, Screen::kCert);
      EXPECT_FALSE(m->state().pinOK);
      EXPECT_TRUE(m->state().pinTyped.empty());
      EXPECT_EQ(NoticeText(*m, m->state().pinError), Text(*m, c.wantErrKey, c.args));
      EXPECT_EQ(m->state().pinInput.Value(), input);  // left in place to correct
      EXPECT_FALSE(static_cast<bool>(cmd));
    }
  }
}

// A typed character that cannot be in a fingerprint stays in the input and
// is named at once; a paste waits for Enter (it may hold a label).
TEST(CertScreen, ATypedLetterThatIsNotHexIsNamedAtOnce) {
  // An empty wantErrKey means no message must appear.
  struct Case {
    rt::KeyMsg key;
    std::string wantErrKey;  // empty: no message
    std::vector<std::string> args{};
  };
  const std::vector<Case> cases = {
      {Char("O"), "cert.err.lookalike", {"char", "O", "digit", "0"}},
      {Char("o"), "cert.err.lookalike", {"char", "o", "digit", "0"}},
      {Char("l"), "cert.err.lookalike", {"char", "l", "digit", "1"}},
      {Char("I"), "cert.err.lookalike", {"char", "I", "digit", "1"}},
      {Char("g"), "cert.err.nothex", {"char", "g"}},
      {Char("a"), ""},
      {Char("F"), ""},
      {Char(":"), ""},
      {Space(), ""},
      {Paste("O"), ""},
  };
  // Runs every key in both languages after the same pasted prefix. Each key, valid or not, must
  // end up in the input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.text);
    for (const auto& lang : {i18n::kEnglish, i18n::kSpanish}) {
      auto m = OnCert();
      SetLang(*m, lang);
      // A partial fingerprint already in the input, so the key is judged as the next character of
      // it.
      m->Update(Paste("2A:35:4"));
      m->Update(c.key);
      EXPECT_EQ(m->state().pinInput.Value(), "2A:35:4" + c.key.text);  // nothing dropped
      const std::string want = c.wantErrKey.empty() ? "" : Text(*m, c.wantErrKey, c.args);
      EXPECT_EQ(NoticeText(*m, m->state().pinError), want);
    }
  }
  // Checks the filled English wording literally, not only through the catalog key.
  auto m = OnCert();
  m->Update(Char("O"));
  EXPECT_EQ(NoticeText(*m, m->state().pinError), "O is not a hex digit: did you mean 0?");
}

// After a match, Esc from credentials returns with the pasted text intact. A backspace and a typed
// 0 replace the final character, and Enter must then report a mismatch and clear pinOK.
TEST(CertScreen, AMismatchAfterAMatchTakesTheConfirmationBack) {
  auto m = OnCert();
  m->Update(Paste(kFP));
  m->Update(Key("enter"));
  ASSERT_TRUE(m->state().pinOK);
  m->Update(Key("esc"));  // credentials, back to the certificate
  ASSERT_EQ(m->state().screen, Screen::kCert);
  EXPECT_EQ(m->state().pinInput.Value(), kFP);
  m->Update(Key("backspace"));
  m->Update(Char("0"));
  m->Update(Key("enter"));
  EXPECT_FALSE(m->state().pinOK);
  EXPECT_EQ(NoticeText(*m, m->state().pinError), Access::T(*m, "cert.err.mismatch"));
}

// The error goes with the next key other than Esc, Enter, Ctrl+N, Ctrl+R;
// so an invisible mark or a space can never keep the format error on
// screen (a typed letter that is not hex brings its own).
TEST(CertScreen, TheErrorGoesWithTheNextKey) {
  // Each of these keys on its own must clear a standing error.
  const std::vector<std::pair<std::string, rt::KeyMsg>> cases = {
      {"a hex digit", Char("a")},
      {"space", Space()},
      {"a pasted invisible mark", Paste("\xE2\x80\x8E")},
      {"backspace", Key("backspace")},
      {"an arrow", Key("left")},
  };
  for (const auto& [label, key] : cases) {
    SCOPED_TRACE(label);
    auto m = OnCert();
    // "abc" is too short to be a fingerprint, so Enter gives the format error. Ctrl+R (reveal) is
    // one of the keys that must leave the error in place.
    m->Update(Paste("abc"));
    m->Update(Key("enter"));
    ASSERT_FALSE(NoticeText(*m, m->state().pinError).empty());
    m->Update(Key("ctrl+r"));
    EXPECT_FALSE(NoticeText(*m, m->state().pinError).empty());
    m->Update(key);
    EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  }
}

// The engine returns a fresh untrusted result, so the "r" search near the end has something to
// finish with.
TEST(CertScreen, EscKeepsTheTextAndANewSearchClearsIt) {
  auto m = New(TestOptions(
      [](const net::ContextPtr&, sapb1::DiscoverConfig) { return fx::Found(kUntrusted, kFP); }));
  AfterSearch(*m, Sap01(kUntrusted, kFP));
  m->Update(Key("enter"));
  // The Esc from the certificate screen goes back to the discover screen. The typed text, the
  // error and the revealed fingerprint all survive it.
  m->Update(Paste("12:34"));
  m->Update(Key("enter"));
  m->Update(Key("ctrl+r"));
  m->Update(Key("esc"));
  EXPECT_EQ(m->state().screen, Screen::kDiscover);
  EXPECT_FALSE(m->state().pinInput.Focused());
  EXPECT_EQ(NoticeText(*m, m->state().pinError), Access::T(*m, "cert.err.format"));
  EXPECT_TRUE(m->state().revealFP);

  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  EXPECT_TRUE(m->state().pinInput.Focused());
  EXPECT_EQ(m->state().pinInput.Value(), "12:34");

  // A new search clears the input, the error and the reveal at once. The loop then pumps until
  // ready(): a result is present and no job is running.
  m->Update(Key("esc"));
  Loop loop;
  loop.Run(m->Update(Char("r")));
  EXPECT_EQ(m->state().pinInput.Value(), "");
  EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  EXPECT_FALSE(m->state().revealFP);
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().ready(); }));
}

// Each case ends at the summary through Ctrl+N. It checks the certificate line (Checks[1]), the
// CertConfirmed and CertBySHA1 flags, and exit code 3.
TEST(CertScreen, CtrlNSkipsToTheSummaryWithTheConfirmationOfThisCertificate) {
  struct Case {
    std::string label;
    std::string typed;    // empty: not confirmed
    std::string laterFP;  // the result's certificate at the summary
    std::string wantLine;
  };
  const std::vector<Case> cases = {
      {"not confirmed", "", kFP, "sum.cert.unconfirmed"},
      {"confirmed, then skipped", Lower(WithoutColons(kFP)), kFP, "sum.cert.confirmed"},
      {"confirmed by the SHA-1 thumbprint", kSHA1, kFP, "sum.cert.confirmed.sha1"},
      {"confirmed, but the result shows another certificate", kFP, TestFP(3),
       "sum.cert.unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnCert();
    if (!c.typed.empty()) {
      m->Update(Paste(c.typed));
      m->Update(Key("enter"));
      ASSERT_EQ(m->state().screen, Screen::kCreds);
      m->Update(Key("esc"));
    }
    // Set by hand: a search again would forget the confirmation too.
    Access::Of(*m).result->Ports[0].Cert->SHA256 = c.laterFP;
    m->Update(Key("ctrl+n"));
    EXPECT_EQ(m->state().screen, Screen::kSummary);
    EXPECT_FALSE(m->state().pinInput.Focused());
    ASSERT_TRUE(m->state().summary.has_value());
    ASSERT_GE(m->state().summary->Checks.size(), 2u);
    EXPECT_EQ(m->state().summary->Checks[1].Text, Access::T(*m, c.wantLine));
    EXPECT_EQ(m->state().summary->CertConfirmed, c.wantLine != "sum.cert.unconfirmed");
    EXPECT_EQ(m->state().summary->CertBySHA1, c.wantLine == "sum.cert.confirmed.sha1");
    EXPECT_EQ(m->state().summary->ExitCode, 3);
  }
}

// A trusted certificate leaves no input to focus. Typed letters are dropped, the body shows the
// trusted title and not the input label, and Enter moves on without setting pinOK.
TEST(CertScreen, TrustedVariantHasNoInput) {
  auto m = OnCert(sapb1::TrustKind::kSystem);
  EXPECT_FALSE(m->state().pinInput.Focused());
  m->Update(Char("a"));
  EXPECT_EQ(m->state().pinInput.Value(), "");
  EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  const std::string body = rt::StripEscapes(Access::ViewCert(*m, 54, false));
  EXPECT_EQ(body.find(Access::T(*m, "cert.input")), std::string::npos);
  EXPECT_NE(body.find(Access::T(*m, "cert.trusted.title")), std::string::npos);
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kCreds);
  EXPECT_FALSE(m->state().pinOK);
}

// With no observed certificate there is nothing to compare against. Enter returns no command,
// stays on the screen and sets no error, and the body has no fingerprint line but still has the
// input.
TEST(CertScreen, WithoutAnObservedCertificateEnterDoesNothing) {
  auto m = New(TestOptions());
  sapb1::DiscoverResult found = Sap01(kUntrusted, kFP);
  found.Ports[0].Cert.reset();
  AfterSearch(*m, std::move(found));
  m->Update(Key("enter"));
  ASSERT_EQ(m->state().screen, Screen::kCert);
  m->Update(Paste(kFP));
  EXPECT_FALSE(static_cast<bool>(m->Update(Key("enter"))));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  const std::string body = rt::StripEscapes(Access::ViewCert(*m, 54, false));
  EXPECT_EQ(body.find(Access::T(*m, "cert.fp")), std::string::npos);
  EXPECT_NE(body.find(Access::T(*m, "cert.input")), std::string::npos);
}

// Removes escapes and trailing spaces from each line so bodies compare as plain text. An all-space
// line gives npos; adding 1 wraps it to 0, so the line becomes empty.
std::string Trimmed(const std::string& body) {
  std::string out;
  for (const auto& line : rt::SplitLines(rt::StripEscapes(body))) {
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return out;
}

// The untrusted body at width 54, with the fingerprint hidden and the format error from "12" shown
// under the input.
TEST(CertScreen, UntrustedBody) {
  auto m = OnCert();
  m->Update(Paste("12"));
  m->Update(Key("enter"));
  EXPECT_EQ(Trimmed(Access::ViewCert(*m, 54, false)), R"(Confirm the server certificate
This computer does not recognize the server's
certificate, which is common with SAP. Your password
is only sent to a server that you have confirmed.
A fingerprint is a short code that identifies a
certificate.

Fingerprint (SHA-256)
Fingerprint hidden on purpose. Ask your SAP
administrator for it and type it below. Ctrl+R shows
ours.
Issued to: CN=sap01   Valid until: 2027-01-01
Get the fingerprint from your SAP administrator (by
phone or chat), compare it with the server's, then
type it.
Type the fingerprint: 12
x That does not look like a fingerprint (64 letters
  and numbers; colons are fine).
Ctrl+N skips the login test: sign-in and read access
will not be checked, and the result will say NEEDS
ATTENTION.
)");

  // Revealed, compact: the two lines of pairs, no glossary line.
  m->Update(Key("ctrl+r"));
  // Revealed and compact: the glossary line and the hidden-fingerprint note are gone, and the
  // fingerprint appears as two lines of pairs, each on a line of its own.
  const std::string compact = Trimmed(Access::ViewCert(*m, 54, true));
  EXPECT_EQ(compact.find(Access::T(*m, "gloss.fingerprint")), std::string::npos);
  EXPECT_EQ(compact.find(Access::T(*m, "cert.hidden").substr(0, 20)), std::string::npos);
  EXPECT_NE(compact.find("\n" + kFP.substr(0, 47) + "\n" + kFP.substr(48) + "\n"),
            std::string::npos);
  // A second Ctrl+R hides the fingerprint again.
  m->Update(Key("ctrl+r"));
  EXPECT_FALSE(m->state().revealFP);
}

// The trusted body has no fingerprint, no input and no error lines.
TEST(CertScreen, TrustedBody) {
  auto m = OnCert(sapb1::TrustKind::kSystem);
  EXPECT_EQ(Trimmed(Access::ViewCert(*m, 54, false)), R"(The certificate is trusted

This computer recognizes the server's certificate, so
no confirmation is needed.

Press Enter to continue.

Ctrl+N skips the login test: sign-in and read access
will not be checked, and the result will say NEEDS
ATTENTION.
)");
}

// A long subject (most self-signed certificates carry several attributes)
// is cut to two lines with its date; the reports keep it whole.
TEST(CertScreen, ALongSubjectTakesTwoLinesAtMost) {
  // Appends numbered OU attributes until the subject is at least 600 characters long.
  sapb1::DiscoverResult r = Sap01(kUntrusted, kFP);
  std::string subject = "emailAddress=it@example.test";
  for (int i = 0; subject.size() < 600; ++i) subject += ",OU=Departamento " + std::to_string(i);
  r.Ports[0].Cert->Subject = subject;
  auto m = New(TestOptions());
  AfterSearch(*m, r);
  m->Update(Key("enter"));
  // At each width, the subject starts on the "Issued to" line and the date follows after at most
  // one line break, with an ellipsis after the subject's start.
  for (int width : {40, 54, 76}) {
    SCOPED_TRACE(width);
    const std::string body = Trimmed(Access::ViewCert(*m, width, false));
    const auto at = body.find("Issued to: emailAddress=it@");
    ASSERT_NE(at, std::string::npos) << body;
    const auto until = body.find("Valid until: 2027-01-01", at);
    ASSERT_NE(until, std::string::npos) << body;
    EXPECT_LE(std::count(body.begin() + static_cast<std::ptrdiff_t>(at),
                         body.begin() + static_cast<std::ptrdiff_t>(until), '\n'),
              1)
        << body;
    EXPECT_NE(body.find("...", at), std::string::npos) << body;
  }
}

// A full fingerprint never pushes the cursor out of a 60-column window.
TEST(CertScreen, TheInputLineFitsTheBody) {
  // A pasted full fingerprint is the longest input expected. Every drawn line, measured in display
  // columns, must fit each width.
  auto m = OnCert();
  m->Update(Paste(kFP));
  for (int width : {54, 69, 120}) {
    SCOPED_TRACE(width);
    for (const auto& line : rt::SplitLines(Access::ViewCert(*m, width, false))) {
      EXPECT_LE(rt::DisplayWidth(line), width);
    }
  }
}

}  // namespace
}  // namespace tqr::tui
