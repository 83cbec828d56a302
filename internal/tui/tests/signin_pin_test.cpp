// The wizard with the real engine against a fake Service Layer on loopback,
// whose certificate is made at test time: a SHA-1 thumbprint confirms the
// certificate the search saw, and the one sign-in is pinned to that
// certificate's SHA-256, so a server that shows another certificate by then
// never receives the password.
#include <gtest/gtest.h>

#include "internal/connectors/sapb1/discover.h"
#include "internal/net/x509.h"
#include "internal/report/report_files.h"
#include "internal/report/text_report.h"
#include "internal/tui/model.h"
#include "internal/tui/runtime/text.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_sl.h"
#include "tests/support/wizard_harness.h"

namespace tqr::tui {
namespace {

using testing::Access;
using testing::FillCreds;
using testing::Key;
using testing::Loop;
using testing::Paste;
using testing::Press;
using testing::TestOptions;
using testing::ToHost;
using testing::TypeText;

testsupport::TlsConfig Tls(const testsupport::CertKey& cert) {
  testsupport::TlsConfig t;
  t.cert = cert;
  return t;
}

// "ab cd ef ...", as Windows' certificate window shows a thumbprint.
std::string SpacedLower(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out += ' ';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i + 1])));
  }
  return out;
}

TEST(SignInPin, ASHA1ThumbprintConfirmsTheCertificateTheSignInIsPinnedTo) {
  struct Case {
    std::string label;
    bool swapCertificate;  // the server shows another certificate after the search
    int wantLogins;
  };
  const std::vector<Case> cases = {
      {"the same certificate at the sign-in", false, 1},
      {"another certificate at the sign-in", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::CertFields fields;
    fields.common_name = "sap01";
    const testsupport::CertKey cert = testsupport::MakeSelfSigned(fields);
    const testsupport::CertKey other = testsupport::MakeSelfSigned(fields);
    auto sl = testsupport::FakeSL::MustStart(testsupport::FakeSLOptions{},
                                             testsupport::ServerOptions::Https(Tls(cert)));
    testsupport::DialMap dials;
    dials.Map("127.0.0.1:50000", sl->server());

    std::string pinSent;  // what the sign-in run was given to pin
    Options o = TestOptions([&pinSent](const net::ContextPtr& ctx, sapb1::DiscoverConfig cfg) {
      if (cfg.WantAPI()) pinSent = cfg.PinSHA256;
      return sapb1::Discover(ctx, "1.2.3", std::move(cfg));
    });
    o.Ports = {50000};
    o.Dial = dials.Func();
    auto m = New(std::move(o));
    Loop loop;
    ToHost(*m);
    TypeText(*m, "127.0.0.1");
    loop.Run(Press(*m, "enter"));
    ASSERT_TRUE(loop.Pump(*m, [&] { return m->state().ready(); }));
    ASSERT_NE(m->state().rec(), nullptr);
    loop.Run(Press(*m, "enter"));
    ASSERT_EQ(m->state().screen, Screen::kCert);
    ASSERT_FALSE(m->state().certTrusted());

    m->Update(Paste("Thumbprint: \xE2\x80\x8E" + SpacedLower(net::Sha1Hex(cert.cert()))));
    loop.Run(m->Update(Key("enter")));
    ASSERT_EQ(m->state().screen, Screen::kCreds);
    EXPECT_TRUE(m->state().pinBySHA1);

    if (c.swapCertificate) sl->server().SetTls(Tls(other));
    FillCreds(*m, "SBODEMO", "manager", "1234");
    loop.Run(m->Update(Key("enter")));
    ASSERT_EQ(m->state().screen, Screen::kLogin);
    ASSERT_TRUE(
        loop.Pump(*m, [&] { return m->state().screen == Screen::kSummary && !m->state().busy(); }));

    // The SHA-256 of the certificate the thumbprint matched, never the SHA-1.
    EXPECT_EQ(pinSent, cert.Fingerprint());
    EXPECT_EQ(sl->LoginCount(), c.wantLogins);
    EXPECT_EQ(sl->LogoutCount(), c.wantLogins);
    const sapb1::DiscoverResult& r = *m->state().result;
    ASSERT_TRUE(r.Recommended.has_value());
    ASSERT_TRUE(m->state().summary.has_value());
    const report::Summary& s = *m->state().summary;
    if (c.swapCertificate) {
      EXPECT_EQ(r.Recommended->Trust, sapb1::TrustKind::kNotTrusted);
      EXPECT_FALSE(s.CertConfirmed);  // the result is about another certificate
      continue;
    }
    EXPECT_EQ(r.Recommended->Trust, sapb1::TrustKind::kPinned);
    EXPECT_EQ(s.VerdictKey, "verdict.ok");
    EXPECT_TRUE(s.CertConfirmed);
    EXPECT_TRUE(s.CertBySHA1);
    const std::string line = Access::T(*m, "sum.cert.confirmed.sha1");
    EXPECT_EQ(s.Checks[1].Text, line);
    // The summary screen and both reports say how it was confirmed.
    m->Update(rt::WindowSizeMsg{100, 40});
    EXPECT_NE(rt::StripEscapes(m->View()).find(line), std::string::npos);
    const std::string json = report::reportJSON(i18n::kEnglish, "1.2.3", {}, s, r);
    EXPECT_NE(json.find("\"certificateConfirmedWith\": \"sha1-thumbprint\""), std::string::npos);
    EXPECT_NE(report::TextReport(i18n::kEnglish, "1.2.3", {}, s, r).find(line), std::string::npos);
  }
}

}  // namespace
}  // namespace tqr::tui
