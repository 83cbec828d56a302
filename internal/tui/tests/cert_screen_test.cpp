// The certificate screen driven headless: the fingerprint filter on typed and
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
using testing::TestFP;
using testing::TestOptions;

const std::string kFP = TestFP(1);

rt::KeyMsg Space() {
  return {"space", " ", false};
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string WithoutColons(std::string s) {
  std::erase(s, ':');
  return s;
}

// A search of "sap01" that found `fp` with `trust`.
sapb1::DiscoverResult Sap01(sapb1::TrustKind trust, std::string fp) {
  sapb1::DiscoverResult r = fx::Found(trust, fp);
  r.Host = "sap01";
  return r;
}

// A model on the certificate screen, reached the way a user does: Enter on
// a finished search of "sap01".
std::unique_ptr<Model> OnCert(sapb1::TrustKind trust = kUntrusted, std::string fp = kFP) {
  auto m = New(TestOptions());
  AfterSearch(*m, Sap01(trust, std::move(fp)));
  m->Update(Key("enter"));
  EXPECT_EQ(m->state().screen, Screen::kCert);
  return m;
}

TEST(CertHelpers, FilterNormaliseGroupAndThumbprint) {
  EXPECT_EQ(hexFilter("aB:09 fF-gG\t\xE2\x80\x8E"
                      "Zz"),
            "aB:09fF");
  EXPECT_EQ(hexFilter("SHA-256 Fingerprint: 3A"), "A256Fe:3A");
  EXPECT_EQ(hexFilter(""), "");

  EXPECT_EQ(sapb1::NormalizePin(kFP).value_or(""), Lower(WithoutColons(kFP)));
  EXPECT_EQ(sapb1::NormalizePin("  " + Lower(kFP) + " ").value_or(""), Lower(WithoutColons(kFP)));
  EXPECT_FALSE(sapb1::NormalizePin(WithoutColons(kFP).substr(0, 62)).has_value());
  EXPECT_FALSE(sapb1::NormalizePin("").has_value());

  const auto lines = groupFP(Lower(WithoutColons(kFP)));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kFP.substr(0, 47));
  EXPECT_EQ(lines[1], kFP.substr(48));
  EXPECT_EQ(groupFP("not a fingerprint"), std::vector<std::string>{"not a fingerprint"});

  const std::string sha1 = WithoutColons(kFP).substr(0, 40);
  EXPECT_TRUE(isSHA1Thumbprint(sha1));
  EXPECT_TRUE(isSHA1Thumbprint(" " + Lower(kFP.substr(0, 59)) + " "));
  EXPECT_FALSE(isSHA1Thumbprint(sha1 + "0"));
  EXPECT_FALSE(isSHA1Thumbprint(sha1.substr(1) + "g"));
}

// What reaches the input, as the user typed or pasted it, and what Enter
// then says.
TEST(CertScreen, EnterChecksTheFilteredText) {
  const std::string digits = WithoutColons(kFP);
  struct Case {
    std::string label;
    std::vector<rt::KeyMsg> keys;
    std::string wantInput;
    std::string wantErrKey;  // empty: a match
  };
  std::vector<rt::KeyMsg> typedLower;
  for (char c : Lower(digits)) typedLower.push_back(Char(std::string(1, c)));
  std::string spaced;  // "3A 7F ..." as a certificate viewer shows it
  for (std::size_t i = 0; i < digits.size(); i += 2) spaced += digits.substr(i, 2) + " ";
  const std::string other = WithoutColons(TestFP(2));

  const std::vector<Case> cases = {
      {"typed in lower case without colons", typedLower, Lower(digits), ""},
      {"pasted upper case with colons", {Paste(kFP)}, kFP, ""},
      {"pasted with the viewer's invisible mark and spaces",
       {Paste("\xE2\x80\x8E" + spaced + "\n")},
       digits,
       ""},
      {"typed spaces are dropped",
       {Paste(digits.substr(0, 10)), Space(), Paste(digits.substr(10))},
       digits,
       ""},
      {"62 digits", {Paste(digits.substr(0, 62))}, digits.substr(0, 62), "cert.err.format"},
      {"a label in front keeps its hex letters",
       {Paste("SHA-256 Fingerprint: " + kFP)},
       ("A256Fe:" + kFP).substr(0, 95),
       "cert.err.format"},
      {"another certificate's fingerprint", {Paste(other)}, other, "cert.err.mismatch"},
      {"a SHA-1 thumbprint as Windows shows it",
       {Paste("\xE2\x80\x8E" + spaced.substr(0, 60))},
       digits.substr(0, 40),
       "cert.err.sha1"},
      {"nothing typed", {}, "", "cert.err.format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnCert();
    for (const auto& k : c.keys) m->Update(k);
    EXPECT_EQ(m->state().pinInput.Value(), c.wantInput);
    const rt::Cmd cmd = m->Update(Key("enter"));
    if (c.wantErrKey.empty()) {
      EXPECT_EQ(m->state().screen, Screen::kCreds);
      EXPECT_TRUE(m->state().pinOK);
      EXPECT_EQ(m->state().pinTyped, c.wantInput);
      EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
      EXPECT_FALSE(m->state().pinInput.Focused());
      EXPECT_TRUE(m->state().credInputs[0].Focused());
      EXPECT_TRUE(static_cast<bool>(cmd));  // the cursor's blink
    } else {
      EXPECT_EQ(m->state().screen, Screen::kCert);
      EXPECT_FALSE(m->state().pinOK);
      EXPECT_TRUE(m->state().pinTyped.empty());
      EXPECT_EQ(NoticeText(*m, m->state().pinError), i18n::T(i18n::kEnglish, c.wantErrKey));
      EXPECT_EQ(m->state().pinInput.Value(), c.wantInput);  // left in place to correct
      EXPECT_FALSE(static_cast<bool>(cmd));
    }
  }
}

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

TEST(CertScreen, TheInputHoldsNinetyFiveCharacters) {
  auto m = OnCert();
  m->Update(Paste(kFP + "AB"));
  EXPECT_EQ(m->state().pinInput.Value(), kFP);
  m->Update(Char("A"));
  EXPECT_EQ(m->state().pinInput.Value().size(), 95u);
  EXPECT_EQ(m->state().screen, Screen::kCert);
  m->Update(Key("enter"));
  EXPECT_TRUE(m->state().pinOK);
}

// The error goes with the next key other than Esc, Enter, Ctrl+N, Ctrl+R,
// even one the filter drops; so an invisible mark or a space can never keep
// the format error on screen.
TEST(CertScreen, TheErrorGoesWithTheNextKey) {
  const std::vector<std::pair<std::string, rt::KeyMsg>> cases = {
      {"a hex digit", Char("a")},
      {"a letter the filter drops", Char("x")},
      {"space", Space()},
      {"a pasted invisible mark", Paste("\xE2\x80\x8E")},
      {"backspace", Key("backspace")},
      {"an arrow", Key("left")},
  };
  for (const auto& [label, key] : cases) {
    SCOPED_TRACE(label);
    auto m = OnCert();
    m->Update(Paste("abc"));
    m->Update(Key("enter"));
    ASSERT_FALSE(NoticeText(*m, m->state().pinError).empty());
    m->Update(Key("ctrl+r"));
    EXPECT_FALSE(NoticeText(*m, m->state().pinError).empty());
    m->Update(key);
    EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
    EXPECT_EQ(hexFilter(m->state().pinInput.Value()), m->state().pinInput.Value());
  }
}

TEST(CertScreen, EscKeepsTheTextAndANewSearchClearsIt) {
  auto m = New(TestOptions(
      [](const net::ContextPtr&, sapb1::DiscoverConfig) { return fx::Found(kUntrusted, kFP); }));
  AfterSearch(*m, Sap01(kUntrusted, kFP));
  m->Update(Key("enter"));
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

  m->Update(Key("esc"));
  Loop loop;
  loop.Run(m->Update(Char("r")));
  EXPECT_EQ(m->state().pinInput.Value(), "");
  EXPECT_TRUE(NoticeText(*m, m->state().pinError).empty());
  EXPECT_FALSE(m->state().revealFP);
  ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().ready(); }));
}

TEST(CertScreen, CtrlNSkipsToTheSummaryWithTheConfirmationOfThisCertificate) {
  struct Case {
    std::string label;
    bool confirm;
    std::string laterFP;  // the result's certificate at the summary
    std::string wantLine;
  };
  const std::vector<Case> cases = {
      {"not confirmed", false, kFP, "sum.cert.unconfirmed"},
      {"confirmed, then skipped", true, kFP, "sum.cert.confirmed"},
      {"confirmed, but the result shows another certificate", true, TestFP(3),
       "sum.cert.unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = OnCert();
    if (c.confirm) {
      m->Update(Paste(Lower(WithoutColons(kFP))));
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
    EXPECT_EQ(m->state().summary->CertConfirmed, c.wantLine == "sum.cert.confirmed");
    EXPECT_EQ(m->state().summary->ExitCode, 3);
  }
}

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

std::string Trimmed(const std::string& body) {
  std::string out;
  for (const auto& line : rt::SplitLines(rt::StripEscapes(body))) {
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return out;
}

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
  const std::string compact = Trimmed(Access::ViewCert(*m, 54, true));
  EXPECT_EQ(compact.find(Access::T(*m, "gloss.fingerprint")), std::string::npos);
  EXPECT_EQ(compact.find(Access::T(*m, "cert.hidden").substr(0, 20)), std::string::npos);
  EXPECT_NE(compact.find("\n" + kFP.substr(0, 47) + "\n" + kFP.substr(48) + "\n"),
            std::string::npos);
  m->Update(Key("ctrl+r"));
  EXPECT_FALSE(m->state().revealFP);
}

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
  sapb1::DiscoverResult r = Sap01(kUntrusted, kFP);
  std::string subject = "emailAddress=it@example.test";
  for (int i = 0; subject.size() < 600; ++i) subject += ",OU=Departamento " + std::to_string(i);
  r.Ports[0].Cert->Subject = subject;
  auto m = New(TestOptions());
  AfterSearch(*m, r);
  m->Update(Key("enter"));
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
