/*
 * Tests the certificate checks of the sapb1 connector: how typed pins are normalized, how
 * fingerprints are formatted, how DaysLeft rounds, how certInfo turns a handshake chain into a
 * CertInfo, how decideSystemTrust merges OpenSSL's result with a platform chain verdict, and how
 * trustKind and certTrust turn the flags into a statement. The CertInfoTest fixture creates two
 * CAs once per suite. For each test it points the system root store at a temporary bundle that
 * holds only one of them, so "system-trusted" means "signed under that root". Its Info helper
 * builds a fresh discoverer from a host, pin and CA PEM and calls certInfo with a TLS version code
 * and the chain.
 */
#include "internal/connectors/sapb1/cert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "internal/connectors/sapb1/discoverer.h"
#include "tests/support/certs.h"

namespace tqr::sapb1 {
namespace {

using ::testing::ElementsAre;
using testsupport::CertFields;
using testsupport::CertKey;

// A certificate description edited from the defaults (designated initializers would leave
// the other members to -Wmissing-field-initializers).
template <typename F>
CertFields Spec(F edit) {
  CertFields s;
  edit(s);
  return s;
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower on a negative char, such as a UTF-8 byte
  // in a signed char, is undefined.
  std::ranges::transform(s, s.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The fingerprint as a person might type it: lower case, pairs separated by
// blanks and colons, surrounded by white space.
std::string Typed(const CertKey& c) {
  std::string fp = Lower(c.Fingerprint());
  std::string out = " \t";
  // Colons sit at indices 2, 5, 8, 11 and so on, and only those where i % 6 == 2 become blanks.
  // "AB:CD:EF:01:23" therefore becomes "ab cd:ef 01:23", and the result is wrapped as " \tab cd:ef
  // 01:... \n".
  for (size_t i = 0; i < fp.size(); ++i) out += (fp[i] == ':' && i % 6 == 2) ? ' ' : fp[i];
  return out + " \n";
}

TEST(NormalizePinTest, AcceptsHexWithColonsAndBlanksOnly) {
  const std::string upper =
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
      "67:89";
  const std::string want = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  // Every refused input gives this one message, whatever the reason.
  const std::string err =
      "fingerprint must be a SHA-256 fingerprint (64 hex chars, colons allowed)";
  // The table shows the rules: colons and blanks may separate pairs, and case may be mixed.
  // Surrounding white space, including \r\n, is trimmed, and leading or trailing colons are
  // dropped. The remaining hex must be exactly 64 digits. Dashes, inner tabs, non-hex digits, and
  // input left empty after trimming are all refused.
  struct Case {
    std::string in, want;  // empty want: the error
  } cases[] = {
      {upper, want},
      {want, want},
      {"  " + upper + "\t\r\n", want},
      {"ab cd:EF" + want.substr(6), want},
      {"::" + want + "::", want},
      {std::string(63, 'a'), ""},
      {std::string(65, 'a'), ""},
      {"ab-" + std::string(62, 'a'), ""},   // dashes are not separators
      {"ab\t" + std::string(62, 'a'), ""},  // nor inner tabs
      {std::string(62, 'a') + "zz", ""},    // not hex
      {"", ""},
      {"   ", ""},
      {"::", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = NormalizePin(c.in);
    // ASSERT returns from the whole test, so error() is read only when got holds an error and *got
    // only when it holds a value.
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), err);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Covers a self-signed leaf, a CA, a leaf named by IP address and an RSA-2048 certificate, so the
// format does not depend on key type or role.
TEST(FingerprintTest, ThirtyTwoUpperCasePairsOfTheDerDigest) {
  const auto ca = testsupport::MakeCa();
  for (const CertKey& c :
       {testsupport::SelfSignedFor("sl.example.test"), ca, testsupport::LeafFor(ca, "10.0.0.5"),
        testsupport::MakeSelfSigned(
            Spec([](CertFields& s) { s.key = testsupport::KeyType::kRsa2048; }))}) {
    const std::string fp = Fingerprint(c.cert());
    // 95 = 32 pairs × 2 hex digits + 31 colons.
    ASSERT_EQ(fp.size(), 95u);
    EXPECT_EQ(std::ranges::count(fp, ':'), 31);
    EXPECT_TRUE(std::regex_match(fp, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << fp;
    std::string bare = fp;
    std::erase(bare, ':');
    // With the colons removed, the fingerprint must equal CertKey::Sha256Hex for the same
    // certificate.
    EXPECT_EQ(bare, c.Sha256Hex());
    EXPECT_EQ(*NormalizePin(fp), Lower(bare));  // a fingerprint is a valid pin
  }
}

// certInfo against a "system" store that holds only a test root.
class CertInfoTest : public ::testing::Test {
 protected:
  // The CAs are made once for the suite and held through static raw pointers; TearDownTestSuite
  // frees them. Only root_ goes into the fake system bundle, and private_ca_ reaches certInfo only
  // as a CA PEM.
  static void SetUpTestSuite() {
    root_ = new CertKey(testsupport::MakeCa("tqr System Root"));
    private_ca_ = new CertKey(testsupport::MakeCa("tqr Private CA"));
  }
  static void TearDownTestSuite() {
    delete root_;
    delete private_ca_;
  }

  // The defaults stand for a TLS 1.2 handshake (code 0x0303) with no pin and no CA file. A new
  // discoverer is built on every call, so each call sees the system store as it is at that moment,
  // which SystemTrustFollowsTheSystemStore relies on.
  CertInfo Info(const std::vector<CertKey>& chain, std::string host = "sl.example.test",
                std::string pin = "", std::string ca_pem = "", int version = 0x0303) {
    DiscoverConfig cfg;
    cfg.Host = std::move(host);
    cfg.PinSHA256 = std::move(pin);
    cfg.CAPEM = std::move(ca_pem);
    discoverer d(cfg, {});
    std::vector<net::Certificate> certs;
    // certInfo takes net::Certificate values, so each CertKey is unwrapped with cert().
    for (const auto& c : chain) certs.push_back(c.cert());
    return d.certInfo(version, certs);
  }

  static CertKey* root_;
  static CertKey* private_ca_;
  // Members are built in declaration order, so the bundle file exists before system_ is created
  // from its path; they are destroyed in reverse. root_ is already set because SetUpTestSuite runs
  // before any fixture is built.
  testsupport::TempFile bundle_{root_->CertPem()};
  testsupport::ScopedSystemRoots system_{bundle_.path()};
};
CertKey* CertInfoTest::root_ = nullptr;
CertKey* CertInfoTest::private_ca_ = nullptr;

TEST_F(CertInfoTest, DescribesTheLeaf) {
  const CertKey leaf = testsupport::MakeSelfSigned(Spec([](CertFields& s) {
    s.common_name = "sl.example.test";
    s.subject_extra = {{"O", "Acme Señales"}, {"C", "ES"}};
    s.dns = {"sl.example.test", "*.example.test"};
    s.ips = {"10.0.0.5", "2001:0db8:0000:0000:0000:0000:0000:0005"};
    s.is_ca = true;
  }));
  const CertInfo ci = Info({leaf, *root_});  // further certificates never change the facts
  EXPECT_EQ(ci.TLSVersion, "TLS 1.2");
  // The expected Subject lists C, O, CN, joined by commas with no spaces. The non-ASCII "ñ" is
  // kept as is; compare the escaped control characters in ServerChosenNamesAreRecordedSafe.
  EXPECT_EQ(ci.Subject, "C=ES,O=Acme Señales,CN=sl.example.test");
  // The leaf signs itself, so its issuer names equal its subject names.
  EXPECT_EQ(ci.Issuer, ci.Subject);
  EXPECT_TRUE(std::regex_match(ci.NotBefore, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << ci.NotBefore;
  EXPECT_TRUE(std::regex_match(ci.NotAfter, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << ci.NotAfter;
  // Both times use the same fixed-width UTC form, so comparing them as strings orders them by
  // time.
  EXPECT_LT(ci.NotBefore, ci.NotAfter);
  EXPECT_EQ(ci.SHA256, leaf.Fingerprint());
  // The IPv6 SAN, given in full form, is reported in compressed form, "2001:db8::5".
  EXPECT_THAT(ci.SANs, ElementsAre("sl.example.test", "*.example.test", "10.0.0.5", "2001:db8::5"));
  // This counts as self-signed because is_ca is set;
  // SelfSignedNeedsItsOwnSignatureUnderTheIssuerRules shows that a v3 certificate without the CA
  // constraint does not.
  EXPECT_TRUE(ci.SelfSigned);
  EXPECT_TRUE(ci.HostnameMatch);
  EXPECT_FALSE(ci.Expired);
  EXPECT_EQ(ci.Verification, "unverified: handshake only used to read the certificate");
  // Made for 90 days: 89 whole days left, or 90 within the second it was made.
  EXPECT_TRUE(ci.DaysLeft == 89 || ci.DaysLeft == 90) << ci.DaysLeft.value_or(-1);

  // Known codes map to names. 0x0301 gives "TLS 1.0" and 0x0304 gives "TLS 1.3". An unknown code
  // such as 0x7f1c is shown as upper-case hex, and TLSVersionCode always keeps the raw number.
  EXPECT_EQ(Info({leaf}, "sl.example.test", "", "", 0x0301).TLSVersion, "TLS 1.0");
  EXPECT_EQ(Info({leaf}, "sl.example.test", "", "", 0x0304).TLSVersion, "TLS 1.3");
  EXPECT_EQ(Info({leaf}, "sl.example.test", "", "", 0x7f1c).TLSVersion, "0x7F1C");
  EXPECT_EQ(Info({leaf}, "sl.example.test", "", "", 0x0302).TLSVersionCode, 0x0302);
  EXPECT_EQ(ci.TLSVersionCode, 0x0303);
}

// A self-signed certificate's names are whatever its maker wrote: what a
// terminal would obey is recorded escaped, and the e-mail address of most
// self-signed certificates goes by its name.
TEST_F(CertInfoTest, ServerChosenNamesAreRecordedSafe) {
  const CertKey leaf = testsupport::MakeSelfSigned(Spec([](CertFields& s) {
    s.common_name = "a\xc2\x9b[2Jb";  // CSI as U+009B
    // The literal is split because a hex escape takes every hex digit that follows. Written as one
    // literal, "\xae" followed by "exe" would read "\xaee" as a single escape.
    s.subject_extra = {{"O",
                        "\xe2\x80\xae"
                        "exe.txt\xe2\x81\xa6"},  // RLO, LRI
                       {"emailAddress", "it@example.test"}};
    // This literal is split for the same reason: "\x9d0" would be read as one hex escape.
    s.dns = {
        "x\xc2\x9d"
        "0;t.example.test"};  // OSC as U+009D
  }));
  const CertInfo ci = Info({leaf});
  EXPECT_EQ(ci.Subject, R"(emailAddress=it@example.test,O=\u202eexe.txt\u2066,CN=a\u009b[2Jb)");
  EXPECT_EQ(ci.Issuer, ci.Subject);
  EXPECT_THAT(ci.SANs, ElementsAre(R"(x\u009d0;t.example.test)"));
}

// DaysLeft divides the seconds left by a day and rounds toward minus infinity. For example, now -
// kDay - 1 gives -86401 / 86400 ≈ -1.00001, which becomes -2, and now - 1 gives -1, not 0. An
// unknown end time gives nullopt.
TEST(DaysLeftTest, WholeDaysRoundedDown) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  // A fixed "now" keeps the cases independent of the real clock.
  const std::time_t now = 1'800'000'000;
  const std::vector<std::pair<std::optional<std::time_t>, std::optional<int>>> cases = {
      {std::nullopt, std::nullopt},
      {now, 0},
      {now + kDay - 1, 0},  // the last day
      {now + kDay, 1},
      {now + 29 * kDay + 5, 29},
      {now - 1, -1},  // expired a second ago
      {now - kDay, -1},
      {now - kDay - 1, -2},
  };
  for (const auto& [end, want] : cases) {
    // The trace shows each end time as an offset in seconds from now.
    SCOPED_TRACE(end ? std::to_string(*end - now) : "unknown");
    EXPECT_EQ(DaysLeft(end, now), want);
  }
}

TEST_F(CertInfoTest, SelfSignedNeedsItsOwnSignatureUnderTheIssuerRules) {
  const CertKey twin_ca = testsupport::MakeCa("twin");
  // Names alone are not enough: a certificate counts as self-signed only if its own key verifies
  // its signature and, when it is v3, the CA constraint is set and key usage does not forbid
  // signing certificates. The "twin" case has matching subject and issuer names but is signed by
  // twin_ca's key, so it fails.
  struct Case {
    const char* name;
    CertKey cert;
    bool want;
  } cases[] = {
      {"made like openssl req -x509", testsupport::SelfSignedFor("sl.example.test"), true},
      {"v1, no extensions", testsupport::MakeSelfSigned(Spec([](CertFields& s) { s.v1 = true; })),
       true},
      {"v3 without the CA constraint",
       testsupport::MakeSelfSigned(Spec([](CertFields& s) { s.is_ca = false; })), false},
      {"CA whose key usage forbids certificate signing",
       testsupport::MakeSelfSigned(Spec([](CertFields& s) {
         s.is_ca = true;
         // The key usage lacks keyCertSign, so even with is_ca set the certificate may not sign
         // itself.
         s.key_usage = "critical,digitalSignature";
       })),
       false},
      {"same names, another key's signature",
       testsupport::MakeLeaf(twin_ca, Spec([](CertFields& s) { s.common_name = "twin"; })), false},
      {"issued by a CA", testsupport::LeafFor(*root_, "sl.example.test"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Info({c.cert}).SelfSigned, c.want);
  }
}

TEST_F(CertInfoTest, TrustFlags) {
  const CertKey good = testsupport::LeafFor(*root_, "sl.example.test");
  const CertKey other_name = testsupport::LeafFor(*root_, "other.example.test");
  const CertKey expired = testsupport::ExpiredLeafFor(*root_, "sl.example.test");
  const CertKey not_yet = testsupport::NotYetValidLeafFor(*root_, "sl.example.test");
  const CertKey inter = testsupport::MakeIntermediate(*root_, "tqr Issuing CA");
  const CertKey via_inter = testsupport::LeafFor(inter, "sl.example.test");
  // Valid two seconds longer than its issuer: no engine asks a leaf to end
  // before its issuer does.
  const CertKey outlives_inter =
      testsupport::MakeLeaf(inter, Spec([](CertFields& s) {
                              s.common_name = "sl.example.test";
                              s.dns = {"sl.example.test"};
                              s.not_after = std::chrono::hours(24 * 90) + std::chrono::seconds(2);
                            }));
  const CertKey by_ip = testsupport::LeafFor(*root_, "10.0.0.5");
  const CertKey self = testsupport::SelfSignedFor("b1-server");
  const CertKey expired_self = testsupport::MakeSelfSigned(Spec([](CertFields& s) {
    s.common_name = "b1";
    s.dns = {"b1"};
    // A validity window that ended a day ago, with is_ca set so the certificate still counts as
    // self-signed.
    s.not_before = -std::chrono::hours(48);
    s.not_after = -std::chrono::hours(24);
    s.is_ca = true;
  }));
  const CertKey priv = testsupport::LeafFor(*private_ca_, "sl.example.test");
  const CertKey priv_expired = testsupport::ExpiredLeafFor(*private_ca_, "sl.example.test");
  // private_ca_ is never in the system bundle; it is trusted only when passed as this CA PEM.
  const std::string priv_pem = private_ca_->CertPem();

  // Order of the fields: SystemTrusted, HostnameMatch, Expired, PinMatch, CATrusted,
  // TrustedForLogin.
  struct Want {
    bool system, host, expired, pin, ca, login;
  };
  // The cases show these rules. A matching pin grants login even when the name is wrong or the
  // certificate has expired. The CA file grants login only with a matching name and a certificate
  // that has not expired. An expired certificate is never system-trusted. Text with no
  // certificates adds nothing, while a CA file still leaves the system roots in place.
  struct Case {
    const char* name;
    std::vector<CertKey> chain;
    std::string host, pin, ca_pem;
    Want want;
    std::string trust;
  } cases[] = {
      {"system CA, right name",
       {good},
       "sl.example.test",
       "",
       "",
       {true, true, false, false, false, true},
       "system-trusted"},
      {"system CA, another name",
       {other_name},
       "sl.example.test",
       "",
       "",
       {false, false, false, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"system CA, another name, pinned",
       {other_name},
       "sl.example.test",
       Typed(other_name),
       "",
       {false, false, false, true, false, true},
       "pinned (fingerprint confirmed)"},
      {"system CA, expired",
       {expired},
       "sl.example.test",
       "",
       "",
       {false, true, true, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"system CA, expired, pinned",
       {expired},
       "sl.example.test",
       expired.Fingerprint(),
       "",
       {false, true, true, true, false, true},
       "pinned (fingerprint confirmed)"},
      {"not yet valid counts as expired",
       {not_yet},
       "sl.example.test",
       "",
       "",
       {false, true, true, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"chain through the intermediate the server sent",
       {via_inter, inter},
       "sl.example.test",
       "",
       "",
       {true, true, false, false, false, true},
       "system-trusted"},
      {"a leaf that outlives its intermediate",
       {outlives_inter, inter},
       "sl.example.test",
       "",
       "",
       {true, true, false, false, false, true},
       "system-trusted"},
      {"intermediate missing",
       {via_inter},
       "sl.example.test",
       "",
       "",
       {false, true, false, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"IP host against an IP SAN",
       {by_ip},
       "10.0.0.5",
       "",
       "",
       {true, true, false, false, false, true},
       "system-trusted"},
      {"self-signed, typed pin",
       {self},
       "sl.example.test",
       Typed(self),
       "",
       {false, false, false, true, false, true},
       "pinned (fingerprint confirmed)"},
      {"self-signed, expired, typed pin",
       {expired_self},
       "sl.example.test",
       Typed(expired_self),
       "",
       {false, false, true, true, false, true},
       "pinned (fingerprint confirmed)"},
      {"self-signed, another certificate's pin",
       {self},
       "b1-server",
       good.Fingerprint(),
       "",
       {false, true, false, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"a pin NormalizePin refuses never matches",
       {self},
       "b1-server",
       self.Fingerprint() + "-",
       "",
       {false, true, false, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"private CA given",
       {priv},
       "sl.example.test",
       "",
       priv_pem,
       {false, true, false, false, true, true},
       "ca-trusted (extra CA certificates)"},
      {"private CA given, another name",
       {priv},
       "other.example.test",
       "",
       priv_pem,
       {false, false, false, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"private CA given, expired",
       {priv_expired},
       "sl.example.test",
       "",
       priv_pem,
       {false, true, true, false, false, false},
       "not-trusted (login needs the fingerprint confirmed)"},
      {"a CA file keeps the system roots",
       {good},
       "sl.example.test",
       "",
       priv_pem,
       {true, true, false, false, true, true},
       "system-trusted"},
      {"a CA text without certificates confirms nothing",
       {good},
       "sl.example.test",
       "",
       "not a pem",
       {true, true, false, false, false, true},
       "system-trusted"},
      {"the leaf itself as the CA file",
       {self},
       "b1-server",
       "",
       self.CertPem(),
       {false, true, false, false, true, true},
       "ca-trusted (extra CA certificates)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertInfo ci = Info(c.chain, c.host, c.pin, c.ca_pem);
    EXPECT_EQ(ci.SystemTrusted, c.want.system);
    EXPECT_EQ(ci.HostnameMatch, c.want.host);
    EXPECT_EQ(ci.Expired, c.want.expired);
    EXPECT_EQ(ci.PinMatch, c.want.pin);
    EXPECT_EQ(ci.CATrusted, c.want.ca);
    EXPECT_EQ(ci.TrustedForLogin, c.want.login);
    EXPECT_EQ(certTrust(trustKind(ci)), c.trust);
    // Checks that the login flag and the statement always agree: login is granted exactly when
    // trustKind is not kNotTrusted.
    EXPECT_EQ(trustKind(ci) != TrustKind::kNotTrusted, ci.TrustedForLogin);
  }
}

TEST_F(CertInfoTest, SystemTrustFollowsTheSystemStore) {
  const CertKey good = testsupport::LeafFor(*root_, "sl.example.test");
  EXPECT_TRUE(Info({good}).SystemTrusted);
  const CertKey other_root = testsupport::MakeCa("another root");
  // The system store now holds only another root. Info builds a new discoverer, which reads the
  // store afresh.
  testsupport::TempFile other_bundle(other_root.CertPem());
  testsupport::ScopedSystemRoots other(other_bundle.path());
  // The test skips when the platform store still reports root_ after the swap, since the negative
  // checks below would then fail for a reason unrelated to this code.
  if (testsupport::SystemStoreKeptRemovedRoot(*root_))
    GTEST_SKIP() << "the system store still shows the root it no longer holds (Wine)";
  EXPECT_FALSE(Info({good}).SystemTrusted);
  EXPECT_FALSE(Info({good}).TrustedForLogin);
  // buildRoots adds the given CAs to whatever the system trusts.
  EXPECT_TRUE(
      net::VerifyCertificate(buildRoots(root_->CertPem()), good.cert(), {}, "sl.example.test"));
  // "junk" holds no certificates, so buildRoots adds nothing, and the system store (now without
  // root_) refuses the leaf.
  EXPECT_FALSE(net::VerifyCertificate(buildRoots("junk"), good.cert(), {}, "sl.example.test"));
}

// The stores are read once per run and shared by its ports: a run that
// started with one system store keeps judging by it.
TEST_F(CertInfoTest, ARunReadsItsStoresOnce) {
  const CertKey system_leaf = testsupport::LeafFor(*root_, "sl.example.test");
  const CertKey private_leaf = testsupport::LeafFor(*private_ca_, "sl.example.test");
  DiscoverConfig cfg;
  cfg.Host = "sl.example.test";
  cfg.CAPEM = private_ca_->CertPem();
  discoverer d(cfg, {});
  // This first certInfo is where the run reads its stores.
  EXPECT_TRUE(d.certInfo(0x0303, {system_leaf.cert()}).SystemTrusted);

  testsupport::TempFile other_bundle(testsupport::MakeCa("another root").CertPem());
  testsupport::ScopedSystemRoots other(other_bundle.path());
  for (const CertKey* leaf : {&system_leaf, &private_leaf}) {
    const CertInfo ci = d.certInfo(0x0303, {leaf->cert()});
    // d still judges by the store it read before the swap, so system_leaf stays system-trusted and
    // private_leaf does not.
    EXPECT_EQ(ci.SystemTrusted, leaf == &system_leaf);
    EXPECT_TRUE(ci.CATrusted);  // the CA store holds the first system roots too
  }
  // A new run reads the store as it is now.
  if (testsupport::SystemStoreKeptRemovedRoot(*root_))
    GTEST_SKIP() << "the system store still shows the root it no longer holds (Wine)";
  // next is a new run, so it reads the swapped store.
  discoverer next(cfg, {});
  EXPECT_FALSE(next.certInfo(0x0303, {system_leaf.cert()}).SystemTrusted);
}

// Each way a certificate can fail gives its own cause; a pin or a CA file
// changes the trust flags, never the causes.
TEST_F(CertInfoTest, ProblemsNameEachCause) {
  const std::string host = "sl.example.test";
  // Sets a URL where the issuer's certificate is published (issuer_url), so the cases below show
  // that missing or untrusted chains are reported even when the issuer publishes its certificate.
  const auto published = [&](CertFields& s) {
    s.common_name = host;
    s.dns = {host};
    s.issuer_url = "http://ca.example.test/issuing.crt";
  };
  const CertKey inter = testsupport::MakeIntermediate(*root_, "tqr Issuing CA");
  const CertKey via_inter = testsupport::MakeLeaf(inter, Spec(published));
  // An issuing CA signed by root_ whose validity ended a day ago. Its leaf is reported as
  // untrusted_issuer, not expired; "expired" refers to the leaf only.
  const CertKey expired_inter = testsupport::MakeLeaf(*root_, Spec([](CertFields& s) {
    s.common_name = "tqr Old Issuing CA";
    s.is_ca = true;
    s.not_before = -std::chrono::hours(48);
    s.not_after = -std::chrono::hours(24);
  }));
  const CertKey self = testsupport::SelfSignedFor(host);
  // A chain that reaches up to a root this computer lacks, even though the
  // issuer publishes its certificate.
  const CertKey private_inter = testsupport::MakeIntermediate(*private_ca_, "tqr Private Issuing");
  const CertKey private_leaf = testsupport::MakeLeaf(private_inter, Spec(published));
  using V = std::vector<std::string>;
  // The table separates the causes. incomplete_chain means a trusted root exists but the
  // intermediate sent is missing or the wrong one. untrusted_issuer means the chain ends at a root
  // this computer lacks, even if that root is sent. Causes appear in a fixed order, and SHA-1 on a
  // self-signed certificate adds nothing beyond self_signed.
  struct Case {
    const char* name;
    std::vector<CertKey> chain;
    V want;
  } cases[] = {
      {"trusted", {testsupport::LeafFor(*root_, host)}, {}},
      {"full chain sent", {via_inter, inter}, {}},
      {"intermediate not sent", {via_inter}, {"incomplete_chain"}},
      {"another intermediate sent",
       {via_inter, testsupport::MakeIntermediate(*root_, "x")},
       {"incomplete_chain"}},
      {"private CA, leaf only", {testsupport::LeafFor(*private_ca_, host)}, {"untrusted_issuer"}},
      {"private CA, intermediate sent", {private_leaf, private_inter}, {"untrusted_issuer"}},
      {"private CA sent along",
       {testsupport::LeafFor(*private_ca_, host), *private_ca_},
       {"untrusted_issuer"}},
      {"self-signed", {self}, {"self_signed"}},
      {"self-signed without the CA constraint",
       {testsupport::MakeSelfSigned(Spec([&](CertFields& s) { s.dns = {host}; }))},
       {"self_signed"}},
      {"other name", {testsupport::LeafFor(*root_, "other.example.test")}, {"name_mismatch"}},
      {"expired", {testsupport::ExpiredLeafFor(*root_, host)}, {"expired"}},
      {"not yet valid", {testsupport::NotYetValidLeafFor(*root_, host)}, {"not_yet_valid"}},
      {"expired intermediate",
       {testsupport::LeafFor(expired_inter, host), expired_inter},
       {"untrusted_issuer"}},
      {"self-signed, other name, expired",
       {testsupport::MakeSelfSigned(Spec([](CertFields& s) {
         s.common_name = "b1";
         s.dns = {"b1"};
         s.is_ca = true;
         s.not_before = -std::chrono::hours(48);
         s.not_after = -std::chrono::hours(24);
       }))},
       {"self_signed", "name_mismatch", "expired"}},
      {"short RSA key",
       {testsupport::MakeLeaf(*root_, Spec([&](CertFields& s) {
         s.dns = {host};
         s.key = testsupport::KeyType::kRsa1024;
       }))},
       {"weak_key"}},
      {"SHA-1 signature",
       {testsupport::MakeLeaf(*root_, Spec([&](CertFields& s) {
         s.dns = {host};
         s.sha1 = true;
       }))},
       {"weak_signature"}},
      {"SHA-1 on a self-signed certificate proves nothing either way",
       {testsupport::MakeSelfSigned(Spec([&](CertFields& s) {
         s.dns = {host};
         s.is_ca = true;
         s.sha1 = true;
       }))},
       {"self_signed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CertInfo ci = Info(c.chain);
    EXPECT_EQ(ci.Problems, c.want);
    // Every certificate the system does not accept has a cause; strength
    // alone does not change OpenSSL's trust (Windows' engine may refuse an
    // outdated signature).
    const bool onlyStrength = std::ranges::all_of(
        ci.Problems, [](const std::string& p) { return p.starts_with("weak_"); });
    // The same definition of trusted used for the system-trusted statement: system store, matching
    // name, and a certificate that has not expired.
    const bool trusted = ci.SystemTrusted && ci.HostnameMatch && !ci.Expired;
    if (!trusted) {
      EXPECT_FALSE(ci.Problems.empty());
    }
    if (ci.TrustEngine == kEngineOpenSSL) {
      // all_of holds on an empty list, so a trusted certificate with no problems passes. Under
      // OpenSSL, only-weak_ causes go with trust, and any other cause goes with refusal.
      EXPECT_EQ(onlyStrength, trusted);
    }
  }

  // A pin or a CA file grants login but leaves the causes exactly as found.
  const CertInfo pinned = Info({self}, host, self.Fingerprint());
  EXPECT_TRUE(pinned.TrustedForLogin);
  EXPECT_EQ(pinned.Problems, V{"self_signed"});
  const CertInfo by_ca =
      Info({testsupport::LeafFor(*private_ca_, host)}, host, "", private_ca_->CertPem());
  EXPECT_TRUE(by_ca.CATrusted);
  EXPECT_EQ(by_ca.Problems, V{"untrusted_issuer"});
}

// Where the system has a chain engine of its own it decides; every way it
// can disagree with OpenSSL is named, and the causes follow its verdict.
TEST(DecideSystemTrustTest, TheSystemEngineDecidesWhenItCan) {
  using platform::ChainReason;
  using platform::ChainTrust;
  using platform::ChainVerdict;
  using V = std::vector<std::string>;
  // A value-initialized verdict means no platform engine is available, so OpenSSL's result stands
  // and the engine is reported as "openssl".
  const ChainVerdict unavailable{};
  const ChainVerdict trusted{ChainTrust::kTrusted, ChainReason::kNone, false, 0};
  // Differs from trusted only in its third field. In the cases below this is the verdict that
  // drops incomplete_chain and reports windows_completed_chain.
  const ChainVerdict completed{ChainTrust::kTrusted, ChainReason::kNone, true, 0};
  auto refused = [](ChainReason r) { return ChainVerdict{ChainTrust::kUntrusted, r, false, 1}; };
  // The table shows how decideSystemTrust merges the two results. When the engine trusts, chain
  // causes are dropped. When it distrusts, "distrusted" is placed first and replaces
  // untrusted_issuer. When it refuses for a reason OpenSSL missed, that reason is mapped to a
  // cause (kWrongUsage gives untrusted_issuer). A disagreement label is set only when the two
  // verdicts differ; weak_ causes and causes OpenSSL already found are kept.
  struct Case {
    const char* name;
    bool openssl;
    V problems;  // as certProblems found them with OpenSSL
    ChainVerdict system;
    bool want_trusted;
    std::string engine, disagreement;
    V want_problems;
  } cases[] = {
      {"no engine: OpenSSL trusts", true, {}, unavailable, true, "openssl", "", {}},
      {"no engine: OpenSSL refuses",
       false,
       {"incomplete_chain"},
       unavailable,
       false,
       "openssl",
       "",
       {"incomplete_chain"}},
      {"both trust", true, {"weak_key"}, trusted, true, "windows", "", {"weak_key"}},
      {"both refuse",
       false,
       {"untrusted_issuer", "expired"},
       refused(ChainReason::kUntrustedRoot),
       false,
       "windows",
       "",
       {"untrusted_issuer", "expired"}},
      {"Windows completes the chain the server left short",
       false,
       {"incomplete_chain", "weak_signature"},
       completed,
       true,
       "windows",
       "windows_completed_chain",
       {"weak_signature"}},
      {"Windows trusts a root OpenSSL was not given",
       false,
       {"untrusted_issuer"},
       trusted,
       true,
       "windows",
       "windows_trusted",
       {}},
      {"Windows distrusts a root OpenSSL trusts",
       true,
       {"weak_key"},
       refused(ChainReason::kDistrusted),
       false,
       "windows",
       "windows_distrusted",
       {"distrusted", "weak_key"}},
      {"distrust replaces OpenSSL's chain cause",
       false,
       {"untrusted_issuer", "name_mismatch"},
       refused(ChainReason::kDistrusted),
       false,
       "windows",
       "",
       {"distrusted", "name_mismatch"}},
      {"Windows refuses for a reason OpenSSL did not see",
       true,
       {},
       refused(ChainReason::kWrongUsage),
       false,
       "windows",
       "windows_rejected",
       {"untrusted_issuer"}},
      {"Windows refuses the name",
       true,
       {},
       refused(ChainReason::kNameMismatch),
       false,
       "windows",
       "windows_rejected",
       {"name_mismatch"}},
      {"Windows refuses an outdated signature",
       true,
       {"weak_signature"},
       refused(ChainReason::kBadSignature),
       false,
       "windows",
       "windows_rejected",
       {"weak_signature"}},
      {"a cause OpenSSL found stays the cause",
       false,
       {"expired"},
       refused(ChainReason::kTimeInvalid),
       false,
       "windows",
       "",
       {"expired"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertInfo ci;
    ci.Problems = c.problems;
    decideSystemTrust(ci, c.openssl, c.system);
    EXPECT_EQ(ci.SystemTrusted, c.want_trusted);
    EXPECT_EQ(ci.TrustEngine, c.engine);
    EXPECT_EQ(ci.EngineDisagreement, c.disagreement);
    EXPECT_EQ(ci.Problems, c.want_problems);
  }

  // An IP address is left to our own name check.
  ChainVerdict by_address = completed;
  // With name_checked false, the engine's trust counts only if our own HostnameMatch holds. A
  // mismatch keeps name_mismatch and sets no disagreement label.
  by_address.name_checked = false;
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match ? "address matches" : "address does not match");
    CertInfo ci;
    ci.HostnameMatch = match;
    if (!match) ci.Problems = {"name_mismatch"};
    decideSystemTrust(ci, false, by_address);
    EXPECT_EQ(ci.SystemTrusted, match);
    EXPECT_EQ(ci.EngineDisagreement, match ? "windows_completed_chain" : "");
    EXPECT_EQ(ci.Problems, match ? V{} : V{"name_mismatch"});
  }
}

// certInfo asks the engine with the chain as sent, the host as typed and
// the caller's deadline, and the engine's verdict reaches the login flag.
TEST_F(CertInfoTest, TheSystemEngineSeesTheChainAsSent) {
  const CertKey inter = testsupport::MakeIntermediate(*private_ca_, "tqr Private Issuing");
  const CertKey leaf = testsupport::LeafFor(inter, "sl.example.test");
  DiscoverConfig cfg;
  cfg.Host = "sl.example.test";
  std::vector<std::string> seen_chain;
  std::string seen_host;
  std::optional<net::Clock::time_point> seen_deadline;
  platform::ChainVerdict answer{platform::ChainTrust::kTrusted, platform::ChainReason::kNone, false,
                                0};
  // The hook records its arguments and returns answer by reference, so assigning answer at the end
  // of the test changes later verdicts from the same discoverer.
  cfg.SystemChain = [&](const std::vector<std::string>& chain, std::string_view host,
                        std::optional<net::Clock::time_point> deadline) {
    seen_chain = chain;
    seen_host = host;
    seen_deadline = deadline;
    return answer;
  };
  discoverer d(cfg, {});
  const auto deadline = net::Clock::now() + std::chrono::seconds(7);
  CertInfo ci = d.certInfo(0x0303, {leaf.cert(), inter.cert()}, deadline);
  // The engine receives the DER bytes of each certificate, in the order the server sent them.
  EXPECT_EQ(seen_chain, (std::vector<std::string>{leaf.CertDer(), inter.CertDer()}));
  EXPECT_EQ(seen_host, "sl.example.test");
  EXPECT_EQ(seen_deadline, deadline);
  EXPECT_TRUE(ci.SystemTrusted);
  EXPECT_TRUE(ci.TrustedForLogin);
  EXPECT_EQ(trustKind(ci), TrustKind::kSystem);
  // The private chain is outside the system bundle, so OpenSSL refuses it. The engine trusts it,
  // which reports windows_trusted and grants login.
  EXPECT_EQ(ci.EngineDisagreement, "windows_trusted");

  answer = {platform::ChainTrust::kUntrusted, platform::ChainReason::kDistrusted, false, 1};
  // OpenSSL would trust this root_ leaf, but the engine's distrust wins: the only cause is
  // "distrusted" and login is refused.
  ci = d.certInfo(0x0303, {testsupport::LeafFor(*root_, "sl.example.test").cert()});
  EXPECT_FALSE(ci.SystemTrusted);
  EXPECT_FALSE(ci.TrustedForLogin);
  EXPECT_EQ(ci.Problems, std::vector<std::string>{"distrusted"});
}

// Walks through the precedence of the statement. System trust counts only when the certificate has
// not expired. Otherwise a pin ranks above the CA file, and the CA file ranks above not-trusted.
// trustKind reads CATrusted as it stands, even for an expired certificate.
TEST(CertTrustTest, ExpiredIsNeverSystemTrustedInTheStatement) {
  CertInfo ci;
  ci.SystemTrusted = true;
  ci.HostnameMatch = true;
  ci.Expired = true;
  EXPECT_EQ(certTrust(trustKind(ci)), "not-trusted (login needs the fingerprint confirmed)");
  ci.CATrusted = true;
  EXPECT_EQ(certTrust(trustKind(ci)), "ca-trusted (extra CA certificates)");
  ci.PinMatch = true;
  EXPECT_EQ(certTrust(trustKind(ci)), "pinned (fingerprint confirmed)");
  ci.Expired = false;
  EXPECT_EQ(certTrust(trustKind(ci)), "system-trusted");
}

}  // namespace
}  // namespace tqr::sapb1
