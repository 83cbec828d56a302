/*
 * Tests the certificate helpers behind the probe: fingerprints, DER and PEM parsing, one-line
 * names, validity times, subject alternative names, the self-signed and host rules, version names,
 * PEM bundles and chain verification. Certificates come from the test support builders. OpenSSL is
 * called directly where an independent result is needed, such as the reference digest or a
 * re-signed issuer name. X509Verify points the system store at its own CA through a scoped
 * override. X509Locations builds stores from a file, folders and a default bundle to show which
 * source supplies each root and when bundle entries are parsed.
 */
#include "internal/net/x509.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "internal/platform/env_time.h"
#include "internal/platform/files.h"
#include "tests/support/certs.h"

namespace tqr::net {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::CertFields;
using testsupport::CertKey;

TEST(X509Fingerprint, MatchesOpenSslDigestInBothForms) {
  CertKey cert = testsupport::SelfSignedFor("sl.example.test");
  // The expected value comes from OpenSSL's own SHA-256 of the same certificate, written as
  // uppercase hex with no separators. Both the Certificate and its raw DER must hash to it.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  ASSERT_EQ(X509_digest(cert.x509(), EVP_sha256(), md, &len), 1);
  ASSERT_EQ(len, 32u);
  std::string expected;
  char pair[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", md[i]);
    expected += pair;
  }
  EXPECT_EQ(Sha256Hex(cert.cert()), expected);
  EXPECT_EQ(Sha256Hex(cert.CertDer()), expected);

  // 32 bytes give 64 hex digits plus 31 colons, 95 characters in all.
  std::string colon = FingerprintColon(cert.cert());
  EXPECT_EQ(colon.size(), 95u);
  EXPECT_EQ(std::count(colon.begin(), colon.end(), ':'), 31);
  EXPECT_TRUE(std::regex_match(colon, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
  std::string stripped = colon;
  std::erase(stripped, ':');
  EXPECT_EQ(stripped, expected);
  // A colon goes between every two digits: six digits give three pairs joined by two colons.
  EXPECT_EQ(ColonHex("ABCDEF"), "AB:CD:EF");
}

TEST(X509Certificate, RoundTripsThroughDerAndPem) {
  CertKey cert = testsupport::SelfSignedFor("a.test");
  auto from_der = Certificate::FromDer(cert.CertDer());
  ASSERT_TRUE(from_der) << from_der.error().message;
  EXPECT_EQ(from_der->Der(), cert.CertDer());
  // Text before the BEGIN line is skipped.
  auto from_pem = Certificate::FromPem("junk before\n" + cert.CertPem());
  ASSERT_TRUE(from_pem) << from_pem.error().message;
  EXPECT_EQ(Sha256Hex(*from_pem), cert.Sha256Hex());
  // Even one byte after the certificate makes DER parsing fail, as does input that is not DER at
  // all.
  EXPECT_FALSE(Certificate::FromDer(cert.CertDer() + "x"));  // trailing bytes
  EXPECT_FALSE(Certificate::FromDer("not a certificate"));
}

TEST(X509Names, OneLineFormLastRdnFirstWithUtf8KeptAndSpecialsEscaped) {
  CertKey ca = testsupport::MakeCa("Raíz de Pruebas");
  CertFields cs;
  cs.common_name = "Núñez SL";
  cs.subject_extra = {{"O", "Acme, Inc."}, {"C", "ES"}};
  cs.dns = {"b1.example.test"};
  CertKey leaf = testsupport::MakeLeaf(ca, cs);
  // The name is written from its last relative name to its first, so the CN ends the line. The
  // comma inside the organisation is escaped with a backslash, and the UTF-8 letters are kept as
  // they are.
  EXPECT_EQ(SubjectOneLine(leaf.cert()), "C=ES,O=Acme\\, Inc.,CN=Núñez SL");
  // The issuer line is the CA's subject: the organisation MakeCa adds and the UTF-8 common name it
  // was given.
  EXPECT_EQ(IssuerOneLine(leaf.cert()), "O=tqr tests,CN=Raíz de Pruebas");
}

// An attribute type without a short name is written as RFC 4514 has it:
// the dotted OID and "#" with the hex of the value's DER encoding; the
// e-mail address of most self-signed certificates goes by its name.
TEST(X509Names, AttributesWithoutAShortNameAreOidAndHexDer) {
  CertFields cs;
  cs.common_name = "sl";
  cs.subject_extra = {{"1.2.3.4", "xyz"},
                      {"O", "Acme"},
                      {"1.3.6.1.4.1.99999.1", "a,b"},
                      {"emailAddress", "it@example.test"},
                      {"serialNumber", "B1"}};
  CertKey cert = testsupport::MakeSelfSigned(cs);
  // Every entry of subject_extra appears in reverse order ahead of CN. Both unnamed OIDs take the
  // hex form, so the comma in "a,b" needs no escape, while emailAddress and serialNumber keep
  // their short names.
  EXPECT_EQ(SubjectOneLine(cert.cert()),
            "serialNumber=B1,emailAddress=it@example.test,"
            "1.3.6.1.4.1.99999.1=#0C03612C62,O=Acme,1.2.3.4=#0C0378797A,CN=sl");
}

TEST(X509Times, Rfc3339UtcWholeSeconds) {
  EXPECT_EQ(Rfc3339Utc(0), "1970-01-01T00:00:00Z");
  // Whole seconds since the epoch, in UTC, with a Z suffix and no fraction.
  EXPECT_EQ(Rfc3339Utc(1767323045), "2026-01-02T03:04:05Z");

  CertFields cs;
  // The offsets are relative to creation: valid from two hours ago until three hours ahead.
  cs.not_before = -std::chrono::hours(2);
  cs.not_after = std::chrono::hours(3);
  // Reading the clock before and after creation brackets the moment the builder used, so the 7200
  // and 10800 second offsets can be checked as ranges.
  std::time_t before = std::time(nullptr);
  CertKey cert = testsupport::MakeSelfSigned(cs);
  std::time_t after = std::time(nullptr);
  auto nb = NotBeforeTime(cert.cert());
  auto na = NotAfterTime(cert.cert());
  ASSERT_TRUE(nb && na);
  EXPECT_GE(*nb, before - 7200);
  EXPECT_LE(*nb, after - 7200);
  EXPECT_GE(*na, before + 10800);
  EXPECT_LE(*na, after + 10800);
  // The not-before text must equal the Rfc3339Utc rendering of NotBeforeTime; the not-after text
  // is checked only for its shape.
  EXPECT_EQ(NotBeforeText(cert.cert()), Rfc3339Utc(*nb));
  EXPECT_TRUE(std::regex_match(NotAfterText(cert.cert()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(X509Times, OutsideValidityCoversExpiredAndNotYetValid) {
  CertKey ca = testsupport::MakeCa();
  std::time_t now = std::time(nullptr);
  // A fresh leaf is inside its validity now; the other two builders put now after the end and
  // before the start.
  EXPECT_FALSE(OutsideValidity(testsupport::LeafFor(ca, "a.test").cert(), now));
  EXPECT_TRUE(OutsideValidity(testsupport::ExpiredLeafFor(ca, "a.test").cert(), now));
  EXPECT_TRUE(OutsideValidity(testsupport::NotYetValidLeafFor(ca, "a.test").cert(), now));
}

TEST(X509Sans, DnsNamesFirstThenIpsInRfc5952Form) {
  CertFields cs;
  cs.dns = {"z.example.test", "a.example.test"};
  // All DNS names come first, then the IPs, each kind in input order. Addresses are lowercased and
  // the longest run of zero groups becomes ::. In 2001:db8:0:0:1:0:0:1 the two runs are equal, so
  // the first is shortened, giving 2001:db8::1:0:0:1. The single zero group of
  // 2001:DB8:0:1:1:1:1:1 stays written out.
  cs.ips = {"2001:db8:0:0:1:0:0:1", "10.0.0.5",         "0:0:0:0:0:0:0:1", "2001:DB8:0:1:1:1:1:1",
            "fe80:0:0:0:0:0:0:0",   "::ffff:192.0.2.7", "::102:304"};
  CertKey cert = testsupport::MakeSelfSigned(cs);
  EXPECT_THAT(SubjectAltNames(cert.cert()),
              ElementsAre("z.example.test", "a.example.test", "2001:db8::1:0:0:1", "10.0.0.5",
                          "::1", "2001:db8:0:1:1:1:1:1", "fe80::",
                          // the engine's canonical form: a mapped address as
                          // IPv4, no dotted tail otherwise
                          "192.0.2.7", "::102:304"));

  CertFields none;
  none.common_name = "no-sans.example.test";
  // With only a common name and no SAN extension, the list is empty rather than falling back to
  // the CN.
  EXPECT_TRUE(SubjectAltNames(testsupport::MakeSelfSigned(none).cert()).empty());
}

TEST(X509SelfSigned, FollowsTheIssuerRules) {
  CertKey ca = testsupport::MakeCa("Test CA");
  CertFields leaf_ca_false;  // v3, names equal, but CA:FALSE
  CertFields v1;
  v1.v1 = true;
  CertFields ca_without_certsign;
  ca_without_certsign.is_ca = true;
  ca_without_certsign.key_usage = "critical,digitalSignature";
  // Subject equal to the issuer's, signature by the CA's key, not its own.
  CertFields same_name_other_key;
  same_name_other_key.common_name = "Test CA";
  same_name_other_key.subject_extra = {{"O", "tqr tests"}};
  same_name_other_key.is_ca = true;  // only the signature rule can fail

  // The cases cover one rule each: equal names, CA:TRUE or no extensions at all (v1), keyCertSign
  // when a key usage is given, and a signature that verifies under the certificate's own key.
  struct Case {
    const char* name;
    CertKey cert;
    bool self_signed;
  } cases[] = {
      {"req -x509 style (CA:TRUE)", testsupport::SelfSignedFor("sl.test"), true},
      {"CA root", ca, true},
      {"v1 without extensions", testsupport::MakeSelfSigned(v1), true},
      {"v3 with CA:FALSE", testsupport::MakeSelfSigned(leaf_ca_false), false},
      {"CA without keyCertSign", testsupport::MakeSelfSigned(ca_without_certsign), false},
      {"CA-signed leaf", testsupport::LeafFor(ca, "sl.test"), false},
      {"same name, signed by another key", testsupport::MakeLeaf(ca, same_name_other_key), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSelfSigned(c.cert.cert()), c.self_signed);
  }
  // A default-constructed Certificate holds nothing and reports false instead of failing.
  EXPECT_FALSE(IsSelfSigned(Certificate()));
}

TEST(X509Host, MatchesSansOnlyWithWholeLabelWildcards) {
  CertFields cs;
  cs.common_name = "cn-only.example.test";
  // The CN is none of the DNS names, so any match on it could only come from the CN.
  cs.dns = {"sl.example.test", "*.wild.example.test"};
  cs.ips = {"10.0.0.5", "2001:db8::1"};
  CertKey cert = testsupport::MakeSelfSigned(cs);
  CertFields cn_only;
  cn_only.common_name = "cn-only.example.test";
  CertKey no_sans = testsupport::MakeSelfSigned(cn_only);

  // Host names match without regard to case. A wildcard covers exactly one whole leftmost label,
  // so a.wild matches but a.b.wild and the bare wild.example.test do not. IP hosts compare as
  // addresses, so 2001:db8:0::1 equals the SAN 2001:db8::1, and the empty host matches nothing.
  struct Case {
    const CertKey* cert;
    const char* host;
    bool match;
  } cases[] = {
      {&cert, "sl.example.test", true},
      {&cert, "SL.Example.Test", true},
      {&cert, "other.example.test", false},
      {&cert, "a.wild.example.test", true},
      {&cert, "a.b.wild.example.test", false},
      {&cert, "wild.example.test", false},
      {&cert, "10.0.0.5", true},
      {&cert, "10.0.0.6", false},
      {&cert, "2001:db8:0::1", true},
      {&cert, "2001:db8::2", false},
      {&cert, "cn-only.example.test", false},  // the CN is never a host name
      {&no_sans, "cn-only.example.test", false},
      {&cert, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(MatchesHost(c.cert->cert(), c.host), c.match);
  }
}

TEST(X509Version, StandardNamesAndHexForUnknown) {
  // for_login holds only for TLS 1.2 and 1.3. Every value without a standard name, zero included,
  // prints as 0x followed by four uppercase hex digits.
  struct Case {
    int version;
    const char* text;
    bool for_login;
  } cases[] = {{0x0301, "TLS 1.0", false}, {0x0302, "TLS 1.1", false}, {0x0303, "TLS 1.2", true},
               {0x0304, "TLS 1.3", true},  {0x0300, "0x0300", false},  {0x0305, "0x0305", false},
               {0x7F1C, "0x7F1C", false},  {0, "0x0000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TlsVersionName(c.version), c.text);
    EXPECT_EQ(IsTls12Or13(c.version), c.for_login);
  }
}

TEST(X509Pem, CountsCertificatesAndSkipsEverythingElse) {
  CertKey a = testsupport::SelfSignedFor("a.test");
  CertKey b = testsupport::MakeCa("B");
  // A well-formed PEM block whose body is not a certificate: skipped inside a bundle, and not
  // enough on its own.
  std::string broken =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  // Comments, text between blocks, a private key, the broken block and trailing text surround the
  // two certificates, which come back in bundle order.
  std::string bundle = "# a bundle\n" + a.CertPem() + "text between\n" + a.KeyPem() + broken +
                       b.CertPem() + "trailing";
  auto certs = ParsePemCertificates(bundle);
  ASSERT_TRUE(certs) << certs.error().message;
  ASSERT_EQ(certs->size(), 2u);
  EXPECT_EQ(Sha256Hex((*certs)[0]), a.Sha256Hex());
  EXPECT_EQ(Sha256Hex((*certs)[1]), b.Sha256Hex());

  // Empty input, plain text, a lone key and a lone broken block all fail with the same message
  // instead of giving an empty list.
  for (const std::string& text : {std::string(), std::string("hello"), a.KeyPem(), broken}) {
    SCOPED_TRACE(text.substr(0, 30));
    auto none = ParsePemCertificates(text);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "contains no valid PEM certificates");
  }
}

// Verification against "the system store", which the test points at its own
// CA through SSL_CERT_FILE (and an empty SSL_CERT_DIR).
class X509Verify : public ::testing::Test {
 protected:
  // Members are built in declaration order: ca_ first, then bundle_ holding its PEM in a file,
  // then roots_ installing that file's path. They are destroyed in reverse.
  X509Verify() : bundle_(ca_.CertPem()), roots_(bundle_.path()) {}

  // The call goes to TrustStore::System() each time, so whichever ScopedSystemRoots is in force at
  // that moment decides the roots. A given at replaces the current time.
  std::expected<void, Error> Verify(const CertKey& leaf, std::string_view host,
                                    std::vector<Certificate> intermediates = {},
                                    std::optional<std::time_t> at = std::nullopt) {
    return VerifyCertificate(TrustStore::System(), leaf.cert(), intermediates, host, at);
  }

  CertKey ca_ = testsupport::MakeCa("System Test Root");
  testsupport::TempFile bundle_;
  testsupport::ScopedSystemRoots roots_;
};

TEST_F(X509Verify, SystemStoreHonoursSslCertFile) {
  CertKey leaf = testsupport::LeafFor(ca_, "sl.example.test");
  EXPECT_TRUE(Verify(leaf, "sl.example.test"));
  // An empty host skips the name check but still verifies the chain.
  EXPECT_TRUE(Verify(leaf, ""));  // no name check

  // The same leaf is unknown to a store that does not hold the CA.
  testsupport::TempFile other(testsupport::MakeCa("Other").CertPem());
  // The fixture's own override succeeded a moment ago, yet the next call fails, so System()
  // follows the override in force at each call.
  testsupport::ScopedSystemRoots other_roots(other.path());
  auto r = Verify(leaf, "sl.example.test");
  ASSERT_FALSE(r);
  // OpenSSL's verify text for a leaf whose issuer is in no store.
  EXPECT_EQ(r.error().message, "unable to get local issuer certificate");
}

TEST_F(X509Verify, FailuresCarryTheVerifyText) {
  CertKey self = testsupport::SelfSignedFor("sl.example.test");
  // Each case breaks one check, and the error message carries OpenSSL's verify text for that
  // check.
  struct Case {
    const char* name;
    CertKey leaf;
    const char* host;
    const char* error;
  } cases[] = {
      {"wrong host", testsupport::LeafFor(ca_, "sl.example.test"), "other.example.test",
       "hostname mismatch"},
      {"wrong IP", testsupport::LeafFor(ca_, "10.0.0.5"), "10.0.0.6", "IP address mismatch"},
      {"expired", testsupport::ExpiredLeafFor(ca_, "sl.example.test"), "sl.example.test",
       "certificate has expired"},
      {"not yet valid", testsupport::NotYetValidLeafFor(ca_, "sl.example.test"), "sl.example.test",
       "certificate is not yet valid"},
      {"self-signed", self, "sl.example.test", "self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Verify(c.leaf, c.host);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // The counterpart of the wrong-IP case: the same address verifies.
  EXPECT_TRUE(Verify(testsupport::LeafFor(ca_, "10.0.0.5"), "10.0.0.5"));
  // A time in the future makes a valid certificate expired.
  auto later = Verify(testsupport::LeafFor(ca_, "a.test"), "a.test", {},
                      std::time(nullptr) + 400 * 24 * 3600);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "certificate has expired");
}

TEST_F(X509Verify, ChainsThroughIntermediatesTheServerSent) {
  CertKey inter = testsupport::MakeIntermediate(ca_, "Issuing CA 1");
  CertKey leaf = testsupport::LeafFor(inter, "sl.example.test");
  // The intermediate the server would send links the leaf to ca_. Without it the leaf's issuer is
  // in no store.
  EXPECT_TRUE(Verify(leaf, "sl.example.test", {inter.cert()}));
  auto without = Verify(leaf, "sl.example.test");
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, "unable to get local issuer certificate");
}

TEST_F(X509Verify, GivenRootsWithAndWithoutTheSystemStore) {
  CertKey private_ca = testsupport::MakeCa("Private CA");
  CertKey leaf = testsupport::LeafFor(private_ca, "sl.example.test");
  CertKey system_leaf = testsupport::LeafFor(ca_, "sl.example.test");
  // The leading junk shows that a store built from PEM skips text outside the blocks.
  std::string pem = "junk\n" + private_ca.CertPem();

  EXPECT_TRUE(VerifyCertificate(TrustStore::FromPem(pem), leaf.cert(), {}, "sl.example.test"));
  // A store built from the PEM alone has no system roots, so ca_'s leaf fails.
  EXPECT_FALSE(
      VerifyCertificate(TrustStore::FromPem(pem), system_leaf.cert(), {}, "sl.example.test"));
  // System roots plus the PEM: both leaves verify.
  auto both = TrustStore::SystemPlusPem(pem);
  EXPECT_TRUE(VerifyCertificate(both, leaf.cert(), {}, "sl.example.test"));
  EXPECT_TRUE(VerifyCertificate(both, system_leaf.cert(), {}, "sl.example.test"));
  // Without any usable system roots the PEM ones still count.
  testsupport::ScopedSystemRoots missing("/nonexistent/bundle.pem");
  EXPECT_TRUE(
      VerifyCertificate(TrustStore::SystemPlusPem(pem), leaf.cert(), {}, "sl.example.test"));
  EXPECT_FALSE(VerifyCertificate(TrustStore::System(), system_leaf.cert(), {}, "sl.example.test"));
}

// Where the system roots come from: a bundle file searched by subject, hashed
// certificate folders, and the default bundle only when no folder is hashed.
class X509Locations : public ::testing::Test {
 protected:
  // A folder of its own, removed with everything in it.
  struct TempDir {
    TempDir() : path(testsupport::MakeTempDir("tqr-roots-")) {}
    // The error_code overload reports a failed removal instead of throwing, so the destructor
    // cannot throw.
    ~TempDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    void Write(const std::string& name, const std::string& content) const {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // anything reads it.
      std::ofstream(path + "/" + name) << content;
    }
    // Under the name OpenSSL's hashed lookup looks for.
    void WriteHashed(const CertKey& ca) const {
      char name[16];
      // %08lx of the subject hash plus ".0" is 11 characters with the terminator, well within the
      // 16-byte buffer.
      std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.x509()));
      Write(name, ca.CertPem());
    }
    std::string path;
  };

  // Every leaf here carries this host, so the result turns on whether a root was found.
  static bool Trusts(const TrustStore& store, const CertKey& leaf) {
    return VerifyCertificate(store, leaf.cert(), {}, "sl.example.test").has_value();
  }
  // Counts the objects the OpenSSL store holds right now, which shows how many roots have been
  // loaded so far.
  static size_t Loaded(const TrustStore& store) {
    return static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.native())));
  }

  // Three roots, each with its own source: in_file_ in file_, in_dir_ in the folders, in_fallback_
  // in the bundle passed as FromLocations' third argument.
  CertKey in_file_ = testsupport::MakeCa("Root In File");
  CertKey in_dir_ = testsupport::MakeCa("Root In Folder");
  CertKey in_fallback_ = testsupport::MakeCa("Root In Default Bundle");
  testsupport::TempFile file_{in_file_.CertPem()};
  testsupport::TempFile fallback_{in_fallback_.CertPem()};
  // hashed_ gets the root under its subject-hash name, plain_ gets it under an ordinary name, and
  // empty_ stays empty.
  TempDir hashed_, plain_, empty_;
};

TEST_F(X509Locations, FileFoldersAndTheDefaultBundle) {
  hashed_.WriteHashed(in_dir_);
  plain_.Write("root.pem", in_dir_.CertPem());  // a folder without hash links
  const CertKey from_file = testsupport::LeafFor(in_file_, "sl.example.test");
  const CertKey from_dir = testsupport::LeafFor(in_dir_, "sl.example.test");
  const CertKey from_fallback = testsupport::LeafFor(in_fallback_, "sl.example.test");
  // A named file is always read, and then the default bundle never is. A folder list is split on
  // the platform separator, skipping missing and empty entries. The default bundle is read only
  // when no file is named and no folder holds hash-named files. An empty file name still counts as
  // named.
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string dirs;
    bool file_ok, dir_ok, fallback_ok;
  } cases[] = {
      {"file and hashed folder", file_.path(), hashed_.path, true, true, false},
      {"hashed folder: the default bundle is not read", std::nullopt, hashed_.path, false, true,
       false},
      {"folder list, missing and empty entries skipped", std::nullopt,
       std::string("/nonexistent") + platform::kPathListSeparator + platform::kPathListSeparator +
           hashed_.path,
       false, true, false},
      {"no hash links: the default bundle instead", std::nullopt, plain_.path, false, false, true},
      {"no folder at all", std::nullopt, "/nonexistent", false, false, true},
      {"file named: never the default bundle", file_.path(), plain_.path, true, false, false},
      {"file set empty: no file", std::string(), empty_.path, false, false, false},
      {"missing file, hashed folder", "/nonexistent/bundle.pem", hashed_.path, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing fallback_ as the default bundle puts all three sources under each case's control.
    const TrustStore store = TrustStore::FromLocations(c.file, c.dirs, fallback_.path());
    EXPECT_EQ(Trusts(store, from_file), c.file_ok);
    EXPECT_EQ(Trusts(store, from_dir), c.dir_ok);
    EXPECT_EQ(Trusts(store, from_fallback), c.fallback_ok);
  }
}

TEST_F(X509Locations, BundleIsParsedOnlyWhereAChainNeedsIt) {
  // Two roots of one name (a re-keyed root) and many others, with text, a
  // key and a broken block in between, as bundles in the wild have.
  std::vector<CertKey> cas;
  for (int i = 0; i < 12; ++i)
    cas.push_back(testsupport::MakeCa("Bundle Root " + std::to_string(i)));
  const CertKey twin_a = testsupport::MakeCa("Twin Root");
  const CertKey twin_b = testsupport::MakeCa("Twin Root");
  // A key and a broken block lie ahead of the other roots, so reaching any later root means
  // skipping both.
  std::string bundle = "# roots\n" + twin_a.CertPem() + cas[0].KeyPem() +
                       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  for (const auto& ca : cas)
    bundle += "Subject: " + SubjectOneLine(ca.cert()) + "\n" + ca.CertPem();
  bundle += twin_b.CertPem();
  testsupport::TempFile file(bundle);

  // The empty folder and the empty default bundle leave the file as the only source.
  const TrustStore store = TrustStore::FromLocations(file.path(), empty_.path, "");
  // Building the store parses nothing; roots are loaded only when a lookup asks for them.
  EXPECT_EQ(Loaded(store), 0u);
  EXPECT_TRUE(Trusts(store, testsupport::LeafFor(cas[7], "sl.example.test")));
  // Verifying one leaf loads only its issuer, one of the 14 roots in the bundle.
  EXPECT_EQ(Loaded(store), 1u);
  // A self-signed leaf whose issuer matches no root loads nothing more.
  EXPECT_FALSE(Trusts(store, testsupport::SelfSignedFor("sl.example.test")));
  EXPECT_EQ(Loaded(store), 1u);
  // Both roots of the shared name count, whichever signed the leaf.
  EXPECT_TRUE(Trusts(store, testsupport::LeafFor(twin_b, "sl.example.test")));
  EXPECT_TRUE(Trusts(store, testsupport::LeafFor(twin_a, "sl.example.test")));
  // Looking up the shared name loads both twins at once, so the count goes from 1 to 3.
  EXPECT_EQ(Loaded(store), 3u);

  // An issuer name that differs from the root's subject only in letter case
  // and string type still finds the root, as OpenSSL's name rules say.
  CertKey leaf = testsupport::LeafFor(cas[3], "sl.example.test");
  // The issuer is replaced by a name with the CN in other letter case, a doubled space and
  // PrintableString type, and with a leading space before the organisation.
  X509_NAME* issuer = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer, "CN", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("bundle  ROOT 3"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(" TQR Tests"), -1, -1, 0);
  X509_set_issuer_name(leaf.x509(), issuer);
  // X509_set_issuer_name stores a copy, so the local name can be freed at once.
  X509_NAME_free(issuer);
  // Changing the issuer voids the old signature, so cas[3] signs again and only the name lookup
  // can fail.
  ASSERT_GT(X509_sign(leaf.x509(), cas[3].key(), EVP_sha256()), 0);
  EXPECT_TRUE(Trusts(store, leaf));
}

// Bundles are written by many tools: line widths other than 64, CRLF line
// ends, a body on one line, white space inside a group of four digits.
TEST_F(X509Locations, BundleBodiesOfAnyLayoutAreRead) {
  // Keeps only the base64 digits between the markers and writes them back width characters per
  // line, each line followed by eol.
  const auto rewrap = [](const std::string& pem, size_t width, const std::string& eol) {
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    std::string digits;
    // The slice starts right after the BEGIN marker and stops at END; the isspace filter drops the
    // old line breaks.
    for (char c : pem.substr(begin.size(), pem.find(end) - begin.size()))
      if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    std::string out = begin + eol;
    for (size_t i = 0; i < digits.size(); i += width) out += digits.substr(i, width) + eol;
    return out + end + eol;
  };
  struct Layout {
    size_t width;
    const char* eol;
  } layouts[] = {{64, "\r\n"}, {76, "\n"}, {61, "\n"}, {3, " \t"}, {100000, "\n"}};
  std::vector<CertKey> cas;
  std::string bundle;
  for (const Layout& l : layouts) {
    cas.push_back(testsupport::MakeCa("Layout Root " + std::to_string(cas.size())));
    bundle += rewrap(cas.back().CertPem(), l.width, l.eol);
  }
  testsupport::TempFile file(bundle);
  const TrustStore store = TrustStore::FromLocations(file.path(), empty_.path, "");
  for (size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Trusts(store, testsupport::LeafFor(cas[i], "sl.example.test")));
  }
}

TEST_F(X509Locations, OneStoreServesManyThreads) {
  std::vector<CertKey> cas;
  std::string bundle;
  for (int i = 0; i < 6; ++i) {
    cas.push_back(testsupport::MakeCa("Shared Root " + std::to_string(i)));
    bundle += cas.back().CertPem();
  }
  testsupport::TempFile file(bundle);
  const TrustStore store = TrustStore::FromLocations(file.path(), empty_.path, "");
  std::vector<CertKey> leaves;
  for (const auto& ca : cas) leaves.push_back(testsupport::LeafFor(ca, "sl.example.test"));
  std::atomic<int> trusted{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // All threads check all six leaves against one lazily loaded store, so one thread may load
        // a root while another looks it up.
        for (const auto& leaf : leaves) trusted += Trusts(store, leaf) ? 1 : 0;
      });
    }
  }
  // Four threads times six leaves give 24 successes.
  EXPECT_EQ(trusted.load(), 4 * 6);
}

TEST(X509IpLiteral, RecognisesBothFamiliesOnly) {
  EXPECT_TRUE(IsIpLiteral("10.0.0.5"));
  EXPECT_TRUE(IsIpLiteral("::1"));
  EXPECT_TRUE(IsIpLiteral("2001:db8::1"));
  // A bracketed host, as written in a URL, is rejected, and so is a dotted form with only three
  // parts.
  EXPECT_FALSE(IsIpLiteral("[::1]"));
  EXPECT_FALSE(IsIpLiteral("sl.example.test"));
  EXPECT_FALSE(IsIpLiteral("10.0.0"));
  EXPECT_FALSE(IsIpLiteral(""));
}

}  // namespace
}  // namespace tqr::net
