// Whole runs against fake servers, one per way a server's TLS can be wrong,
// as the plain-text mode reports them: the cause in the certificate record,
// the certificate block, the warnings and the next step, in both languages.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "internal/connectors/json.h"
#include "internal/connectors/sapb1/discover.h"
#include "internal/platform/env_time.h"
#include "internal/report/report_files.h"
#include "internal/report/summary.h"
#include "internal/report/text_report.h"
#include "tests/support/certs.h"
#include "tests/support/dial_map.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_sl.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"
#include "tests/support/report_schema.h"
#ifdef _WIN32
#include "tests/support/root_store.h"
#endif

namespace tqr::report {
namespace {

using testing::At;
using testing::kVersion;

using namespace std::chrono;
using i18n::kEnglish;
using i18n::kSpanish;
using sapb1::DiscoverResult;
using testsupport::CertFields;
using testsupport::CertKey;
using testsupport::FakeServer;
using testsupport::FakeSL;
using testsupport::ServerOptions;
using testsupport::TlsConfig;

// Run resolves only this name, and only to this address; every dial to kIp:port then goes through
// dials_ to whichever fake server was mapped to that port, so a port with no mapping has nothing
// behind it.
constexpr const char* kHost = "sl.example.test";
constexpr const char* kIp = "10.0.0.5";
// Protocol bounds use TLS wire values: 0x0301 is TLS 1.0, so the default minimum accepts every
// version from 1.0 up. The "TLS 1.0 only" cases pass 0x0301 for both bounds. A max_version of 0 is
// passed through unchanged for TlsConfig to handle.
TlsConfig Tls(const CertKey& cert, int min_version = 0x0301, int max_version = 0) {
  TlsConfig t;
  t.cert = cert;
  t.min_version = min_version;
  t.max_version = max_version;
  return t;
}

// "2026-11-19 13:30:05 UTC" from a certificate's bound.
std::string Utc(std::optional<std::time_t> t) {
  // The bound must hold a value because it is dereferenced unchecked. The formatted text has 23
  // characters, for example "2026-11-19 13:30:05 UTC", so it fits in buf with its terminator. The
  // format matches the dates the report prints, so expected strings and placeholders can embed the
  // result.
  std::tm tm{};
  platform::GmTime(*t, tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The text with every occurrence of `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again. For example, replacing "a" with "aa" in "a" leaves at = 2 and stops with "aa".
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The CAs are shared by the whole suite. Each test gets its own system-root bundle, its own dial
// map and its own fake servers. Because the bundle holds only root_, leaves of root_ are
// system-trusted, leaves of private_ are not, and a leaf of inter_ is trusted only when its chain
// can be completed.
class CertReportTest : public ::testing::Test {
 protected:
  // gtest runs this before any fixture of the suite is constructed, so root_ already exists when
  // bundle_ reads its PEM. The intermediate must be made after root_ because root_ signs it.
  static void SetUpTestSuite() {
    root_ = new CertKey(testsupport::MakeCa("tqr System Root"));
    inter_ = new CertKey(testsupport::MakeIntermediate(*root_, "tqr Issuing CA"));
    private_ = new CertKey(testsupport::MakeCa("tqr Private CA"));
  }
  // The CAs are freed once, after the last test; no fixture may outlive this.
  static void TearDownTestSuite() {
    delete root_;
    delete inter_;
    delete private_;
  }

  // A Service Layer on one of the run's ports.
  void ServeSL(int port, ServerOptions opts) {
    // The FakeSL is started with a default configuration and the given TLS or HTTP options. Its
    // server is mapped to kIp:port so Run's dials reach it. sls_ owns it, which keeps it serving
    // until the case calls sls_.clear() or the fixture is destroyed.
    auto sl = FakeSL::MustStart({}, std::move(opts));
    dials_.Map(std::string(kIp) + ":" + std::to_string(port), sl->server());
    sls_.push_back(std::move(sl));
  }
  // Something else on one of the run's ports.
  FakeServer& Serve(int port, ServerOptions opts) {
    // The returned reference stays valid while servers_ grows, because the vector moves only the
    // unique_ptrs and not the servers they point to. Callers use it to set a default reply.
    auto srv = FakeServer::MustStart(std::move(opts));
    dials_.Map(std::string(kIp) + ":" + std::to_string(port), *srv);
    servers_.push_back(std::move(srv));
    return *servers_.back();
  }

  // One plain-text run without credentials against the servers so far; the
  // durations, the only values that differ between runs, are fixed.
  DiscoverResult Run(const std::function<void(sapb1::DiscoverConfig&)>& tweak = {}) {
    // The ports are listed in this order, and r.Ports follows it: Ports[0] is 50000, which the
    // tests index directly. The warnings list the ports in this order too. Port 8443 never has a
    // server in these tests.
    sapb1::DiscoverConfig cfg;
    cfg.Host = kHost;
    cfg.Ports = {50000, 50001, 443, 8443};
    cfg.Timeout = 5s;
    cfg.DialContext = dials_.Func();
    // Any name other than kHost fails as not found, so the run cannot reach anything outside the
    // dial map.
    cfg.LookupHost =
        [](const net::ContextPtr&,
           std::string_view host) -> std::expected<std::vector<std::string>, net::Error> {
      if (host == kHost) return std::vector<std::string>{kIp};
      return std::unexpected(net::Error{net::ErrorKind::NotFound, "no such host"});
    };
    // tweak runs after the defaults, so it can override any of them, for example SystemChain,
    // PinSHA256, CAPEM or the credentials.
    if (tweak) tweak(cfg);
    DiscoverResult r = sapb1::Discover(net::Background(), kVersion, std::move(cfg));
    // Every stage gets the same duration, so two runs of the same case render byte-identical text
    // for the golden files.
    for (auto& s : r.Stages) s.DurationMs = 5;
    return r;
  }

  // Uses the text mode with certConfirmed false, matching what the plain-text mode itself passes.
  static std::string Render(const i18n::Lang& lang, const DiscoverResult& r) {
    return TextReport(lang, kVersion, At(), Summarize(lang, false, r, Mode::kText), r);
  }

  static CertKey* root_;
  static CertKey* inter_;
  static CertKey* private_;
  // Declared before system_ so the file exists when system_ points the system roots at it. Members
  // are destroyed in reverse order, so the roots are restored before the file is removed.
  testsupport::TempFile bundle_{root_->CertPem()};
  testsupport::ScopedSystemRoots system_{bundle_.path()};
  // Maps "ip:port" to a server; ServeSL and Serve fill it, and Run hands its dial function to the
  // engine.
  testsupport::DialMap dials_;
  std::vector<std::unique_ptr<FakeSL>> sls_;
  std::vector<std::unique_ptr<FakeServer>> servers_;
};
// Out-of-class definitions of the static pointers; they stay null until SetUpTestSuite runs.
CertKey* CertReportTest::root_ = nullptr;
CertKey* CertReportTest::inter_ = nullptr;
CertKey* CertReportTest::private_ = nullptr;

// A leaf of the issuing CA that names where its issuer is published, as
// certificates of public CAs do.
CertKey PublishedLeaf(const CertKey& issuer) {
  // The case tables expect such a leaf, served alone without its intermediate, to be reported as
  // "incomplete_chain" rather than as an untrusted issuer.
  CertFields s;
  s.common_name = kHost;
  s.dns = {kHost};
  s.issuer_url = "http://ca.example.test/issuing.crt";
  return testsupport::MakeLeaf(issuer, s);
}

// Each case serves one certificate on port 50000 and checks several things in both languages: the
// cause codes in the result and in its JSON, the cause line inside the certificate block, and the
// single next step.
TEST_F(CertReportTest, EachCauseHasItsOwnLinesAndNextStep) {
  const CertKey chainless = PublishedLeaf(*inter_);
  // Signed by the trusted root but naming only other.example.test, so the only problem is the
  // name.
  const CertKey other = testsupport::LeafFor(*root_, "other.example.test");
  const CertKey expired = testsupport::ExpiredLeafFor(*root_, kHost);
  const CertKey early = testsupport::NotYetValidLeafFor(*root_, kHost);
  const CertKey self = testsupport::SelfSignedFor(kHost);
  // Issued by private_, whose certificate is not in the test's system bundle.
  const CertKey privy = testsupport::LeafFor(*private_, kHost);
  const CertKey good = testsupport::LeafFor(*root_, kHost);
  // Computed from the certificates themselves, so the expected sentences carry the same dates the
  // report prints.
  const std::string until = Utc(net::NotAfterTime(expired.cert()));
  const std::string from = Utc(net::NotBeforeTime(early.cert()));

  // In cause and next, index 0 is English and index 1 is Spanish, matching the order of the
  // language loop below.
  struct Case {
    const char* name;
    TlsConfig tls;
    std::vector<std::string> problems;
    std::string cause[2];  // English, Spanish
    std::string next[2];
  } cases[] = {
      {"chain without intermediate",
       Tls(chainless),
       {"incomplete_chain"},
       {"The server does not send its intermediate certificate: ask IT to install the full "
        "certificate chain on the server.",
        "El servidor no envía su certificado intermedio: pide a TI que instale la cadena de "
        "certificados completa en el servidor."},
       {"Ask IT to install the full certificate chain (the server certificate with its "
        "intermediate certificate) on the SAP server, then run the test again.",
        "Pide a TI que instale la cadena de certificados completa (el certificado del servidor con "
        "su certificado intermedio) en el servidor de SAP y luego vuelve a hacer la prueba."}},
      {"other name",
       Tls(other),
       {"name_mismatch"},
       {"The certificate is not valid for sl.example.test; it holds the names other.example.test: "
        "use one of those names, or ask IT for a certificate that includes sl.example.test.",
        "El certificado no es válido para sl.example.test; contiene los nombres "
        "other.example.test: usa uno de esos nombres o pide a TI un certificado que incluya "
        "sl.example.test."},
       {"The certificate is not valid for sl.example.test. Run the test again with a name it "
        "holds (other.example.test), or ask IT for a certificate that includes sl.example.test.",
        "El certificado no es válido para sl.example.test. Vuelve a hacer la prueba con un nombre "
        "que contenga (other.example.test) o pide a TI un certificado que incluya "
        "sl.example.test."}},
      {"expired",
       Tls(expired),
       {"expired"},
       {"The certificate expired on " + until + ": ask IT to renew it on the server.",
        "El certificado venció el " + until + ": pide a TI que lo renueve en el servidor."},
       {"The server certificate expired on " + until +
            ". Ask IT to renew it on the SAP server, then run the test again.",
        "El certificado del servidor venció el " + until +
            ". Pide a TI que lo renueve en el servidor de SAP y luego vuelve a hacer la prueba."}},
      {"not yet valid",
       Tls(early),
       {"not_yet_valid"},
       {"The certificate is valid only from " + from +
            ": check the date and time of this computer, or ask IT for a current certificate.",
        "El certificado solo es válido desde el " + from +
            ": revisa la fecha y la hora de esta computadora o pide a TI un certificado vigente."},
       {"The server certificate is valid only from " + from +
            ". Check the date and time of this computer; if they are right, ask IT for a current "
            "certificate on the SAP server.",
        "El certificado del servidor solo es válido desde el " + from +
            ". Revisa la fecha y la hora de esta computadora; si son correctas, pide a TI un "
            "certificado vigente para el servidor de SAP."}},
      {"self-signed",
       Tls(self),
       {"self_signed"},
       {"The certificate is self-signed (the server issued it to itself), so this computer "
        "cannot check it: confirm its fingerprint with the SAP administrator.",
        "El certificado es autofirmado (el servidor se lo emitió a sí mismo), así que esta "
        "computadora no puede comprobarlo: confirma su huella digital con el administrador de "
        "SAP."},
       {"Confirm the certificate fingerprint " + self.Fingerprint() +
            " with the SAP administrator, then run tqr-connect in a terminal to confirm it there "
            "and test the sign-in.",
        "Confirma la huella digital del certificado " + self.Fingerprint() +
            " con el administrador de SAP y luego ejecuta tqr-connect en una terminal para "
            "confirmarla allí y probar el inicio de sesión."}},
      {"private CA",
       Tls(privy),
       {"untrusted_issuer"},
       {"The certificate was issued by a certificate authority that this computer does not "
        "trust: confirm its fingerprint with the SAP administrator, or ask IT to install that "
        "authority's certificate on this computer.",
        "El certificado lo emitió una autoridad de certificación en la que esta computadora no "
        "confía: confirma su huella digital con el administrador de SAP o pide a TI que instale "
        "el certificado de esa autoridad en esta computadora."},
       {"Confirm the certificate fingerprint " + privy.Fingerprint() +
            " with the SAP administrator, then run tqr-connect in a terminal to confirm it there "
            "and test the sign-in.",
        "Confirma la huella digital del certificado " + privy.Fingerprint() +
            " con el administrador de SAP y luego ejecuta tqr-connect en una terminal para "
            "confirmarla allí y probar el inicio de sesión."}},
      {"TLS 1.0 only",
       Tls(good, 0x0301, 0x0301),
       {},
       {"No problem found: this computer trusts this certificate.",
        "No se encontró ningún problema: esta computadora confía en este certificado."},
       {"The server only offers TLS 1.0, older than TLS 1.2, which the sign-in does not accept. "
        "Ask IT to enable TLS 1.2 or newer on the SAP server, then run the test again.",
        "El servidor solo ofrece TLS 1.0, anterior a TLS 1.2, que el inicio de sesión no acepta. "
        "Pide a TI que active TLS 1.2 o posterior en el servidor de SAP y luego vuelve a hacer la "
        "prueba."}},
  };
  // Both headings start with a newline, so a match finds the heading at the start of a line and
  // not inside other text.
  const std::string title[2] = {"\nCertificate (port 50000)\n", "\nCertificado (puerto 50000)\n"};
  const std::string nextTitle[2] = {"\nWhat to do next\n", "\nQué hacer ahora\n"};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the previous case's server before a new one is served on the same port.
    sls_.clear();
    ServeSL(50000, ServerOptions::Https(c.tls));
    const DiscoverResult r = Run();
    // All four configured ports appear in the result, including those where nothing answered.
    ASSERT_EQ(r.Ports.size(), 4u);
    ASSERT_TRUE(r.Ports[0].Cert) << r;
    EXPECT_EQ(r.Ports[0].Cert->Problems, c.problems);
    const auto json = nlohmann::ordered_json(r.Ports[0]);
    // The JSON form carries "problems" only when there is at least one; the TLS 1.0 case checks
    // that the key is absent.
    EXPECT_EQ(json["cert"].contains("problems"), !c.problems.empty());
    if (!c.problems.empty()) {
      EXPECT_EQ(json["cert"]["problems"], nlohmann::json(c.problems));
    }

    int i = 0;
    for (const i18n::Lang& lang : {kEnglish, kSpanish}) {
      SCOPED_TRACE(lang.code);
      // Next must hold exactly the expected step and nothing after it.
      const Summary s = Summarize(lang, false, r, Mode::kText);
      EXPECT_EQ(s.Next, std::vector<std::string>{c.next[i]});
      const std::string text = Render(lang, r);
      // The next step under its heading, the cause in the certificate block.
      EXPECT_NE(text.find(nextTitle[i] + "  - " + c.next[i] + "\n"), std::string::npos) << text;
      const size_t block = text.find(title[i]);
      ASSERT_NE(block, std::string::npos) << text;
      // The search starts at the certificate block, so a cause printed only before that block does
      // not count.
      EXPECT_NE(text.find("  - " + c.cause[i] + "\n", block), std::string::npos) << text;
      // Only this program's ways are named to the user.
      EXPECT_EQ(text.find("--pin-sha256"), std::string::npos) << text;
      EXPECT_EQ(text.find("--ca-file"), std::string::npos) << text;
      ++i;
    }
  }
}

// The result with the days its certificates have left fixed at 89: made
// just now for 90 days, they have 89 whole days left, or 90 within the
// second they were made.
DiscoverResult FixedDays(DiscoverResult r) {
  // Ports without a certificate are skipped. If DaysLeft is empty, value_or(-1) puts -1 in the
  // failure message, and the comparison fails as well.
  for (sapb1::PortResult& p : r.Ports) {
    if (!p.Cert) continue;
    EXPECT_TRUE(p.Cert->DaysLeft == 89 || p.Cert->DaysLeft == 90) << p.Cert->DaysLeft.value_or(-1);
    p.Cert->DaysLeft = 89;
  }
  return r;
}

// Without the system's chain engine: the same golden file on every system.
void OpenSSLDecides(sapb1::DiscoverConfig& cfg) {
  // SystemChain returns a default ChainVerdict. EnginesThatDisagreeAreNamedInPlainWords shows that
  // this case reports "openssl" as the engine, so the result no longer depends on the host's
  // certificate engine.
  cfg.SystemChain = [](const std::vector<std::string>&, std::string_view,
                       std::optional<net::Clock::time_point>) { return platform::ChainVerdict{}; };
}

// The report's lines of today, then the certificate block: the engine's
// option names give way to this program's way, and the next step is the
// server's fix.
TEST_F(CertReportTest, WholeReportForAnIncompleteChain) {
  // A leaf of inter_ served without its intermediate, with OpenSSL alone deciding, yields the
  // incomplete-chain report.
  const CertKey leaf = PublishedLeaf(*inter_);
  ServeSL(50000, ServerOptions::Https(Tls(leaf)));
  const DiscoverResult r = Run(OpenSSLDecides);
  // The fingerprint and the two validity bounds change each time a certificate is made, so they
  // become placeholders. FixedDays pins the remaining days first, so a rendered report differs
  // between runs only in those three values.
  auto normalized = [&](const i18n::Lang& lang) {
    std::string t = Replace(Render(lang, FixedDays(r)), leaf.Fingerprint(), "<FP>");
    t = Replace(t, Utc(net::NotBeforeTime(leaf.cert())), "<FROM>");
    return Replace(t, Utc(net::NotAfterTime(leaf.cert())), "<UNTIL>");
  };

  // Each language has its own golden file; both must match the whole rendered report.
  tqr::testing::ExpectMatchesGolden(
      "internal/report/tests/testdata/cert_report/incomplete_chain_en.txt", normalized(kEnglish));

  tqr::testing::ExpectMatchesGolden(
      "internal/report/tests/testdata/cert_report/incomplete_chain_es.txt", normalized(kSpanish));
}

// A server that speaks only TLS 1.0: its certificate is fine, but every
// Service Layer request is refused; the report says why and what to do.
TEST_F(CertReportTest, WholeReportForTls10Only) {
  // Signed by the trusted root, so the certificate itself has no problem; only the protocol is
  // wrong.
  const CertKey leaf = testsupport::LeafFor(*root_, kHost);
  ServeSL(50000, ServerOptions::Https(Tls(leaf, 0x0301, 0x0301)));
  const DiscoverResult r = Run(OpenSSLDecides);
  auto normalized = [&](const i18n::Lang& lang) {
    std::string t = Replace(Render(lang, FixedDays(r)), leaf.Fingerprint(), "<FP>");
    t = Replace(t, Utc(net::NotBeforeTime(leaf.cert())), "<FROM>");
    return Replace(t, Utc(net::NotAfterTime(leaf.cert())), "<UNTIL>");
  };

  tqr::testing::ExpectMatchesGolden("internal/report/tests/testdata/cert_report/tls10_only_en.txt",
                                    normalized(kEnglish));

  tqr::testing::ExpectMatchesGolden("internal/report/tests/testdata/cert_report/tls10_only_es.txt",
                                    normalized(kSpanish));
}

// Behind a proxy whose backend is down every path answers 502; a second
// port answers unencrypted. Both show in the warnings, each port's answers
// path by path; two ports with one certificate share one block.
TEST_F(CertReportTest, WarningsShowWhatEachPortAnswered) {
  // Ports 50000 and 443 serve the same leaf and answer every path with 502 and a Server header.
  // Port 50001 answers unencrypted with a redirect. Port 8443 has no server.
  const CertKey leaf = testsupport::LeafFor(*root_, kHost);
  testsupport::Reply bad = testsupport::Reply::Text(502, "<html>Bad Gateway</html>");
  bad.headers = {{"Server", "nginx/1.22.1"}};
  Serve(50000, ServerOptions::Https(Tls(leaf))).SetDefault(bad);
  Serve(443, ServerOptions::Https(Tls(leaf))).SetDefault(bad);
  Serve(50001, ServerOptions::Http()).SetDefault(testsupport::Reply::Redirect(302, "/x"));
  const DiscoverResult r = Run();
  // No port answered as a Service Layer here, and the run must have failed its fourth stage before
  // the warnings are checked.
  ASSERT_EQ(r.Stages[3].Status, "failed") << r;

  const std::string en = Render(kEnglish, r);
  // One block lists both ports that share the certificate, and no separate block exists for 443.
  EXPECT_NE(en.find("\nCertificate (port 50000, 443)\n"), std::string::npos) << en;
  EXPECT_EQ(en.find("Certificate (port 443)"), std::string::npos) << en;
  // The ports appear in configured order, and each one lists the same four paths. Port 8443, where
  // nothing answered, has no line. The blank line closes the section.
  const std::string want =
      "\nWarnings\n"
      "  - Port 50001 answers without encryption (plain HTTP): passwords and data sent to it "
      "would not be protected.\n"
      "  What each port answered:\n"
      "    50000 /b1s/v1/: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    50000 /b1s/v1: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    50000 /b1s/v2/: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    50000 /b1s/v2: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    50001 /b1s/v1/: HTTP 302 Found\n"
      "    50001 /b1s/v1: HTTP 302 Found\n"
      "    50001 /b1s/v2/: HTTP 302 Found\n"
      "    50001 /b1s/v2: HTTP 302 Found\n"
      "    443 /b1s/v1/: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    443 /b1s/v1: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    443 /b1s/v2/: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "    443 /b1s/v2: HTTP 502 Bad Gateway, server nginx/1.22.1\n"
      "\n";
  EXPECT_NE(en.find(want), std::string::npos) << en;
  const std::string es = Render(kSpanish, r);
  // Only the Spanish heading, the start of the first warning and the first answer line are
  // checked; the English check covers the full layout.
  EXPECT_NE(es.find("\nAdvertencias\n  - El puerto 50001 responde sin cifrado (HTTP simple)"),
            std::string::npos)
      << es;
  EXPECT_NE(es.find("  Lo que respondió cada puerto:\n"
                    "    50000 /b1s/v1/: HTTP 502 Bad Gateway, servidor nginx/1.22.1\n"),
            std::string::npos)
      << es;
}

// Whatever trusted a certificate (the system, a confirmed fingerprint,
// extra CA certificates) and whatever the run met, neither report names a
// command-line option this program does not have.
TEST_F(CertReportTest, ReportsNameOnlyThisProgramsOptions) {
  // Every option named in either report must be one of these.
  const std::set<std::string> ours = {"--no-tui", "--lang",    "--host",
                                      "--theme",  "--version", "--about"};
  const CertKey self = testsupport::SelfSignedFor(kHost);
  const CertKey privy = testsupport::LeafFor(*private_, kHost);
  const CertKey good = testsupport::LeafFor(*root_, kHost);
  struct Case {
    const char* name;
    const CertKey* cert;
    std::function<void(sapb1::DiscoverConfig&)> tweak;
  } cases[] = {
      {"system-trusted", &good, {}},
      {"self-signed, not confirmed", &self, {}},
      {"confirmed fingerprint", &self,
       [&](sapb1::DiscoverConfig& c) { c.PinSHA256 = self.Fingerprint(); }},
      {"extra CA certificates", &privy,
       [&](sapb1::DiscoverConfig& c) { c.CAPEM = private_->CertPem(); }},
      {"credentials, certificate not confirmed", &self,
       [](sapb1::DiscoverConfig& c) {
         c.Company = "SBODEMO";
         c.Username = "manager";
         c.Password = connectors::Secret("pw");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sls_.clear();
    ServeSL(50000, ServerOptions::Https(Tls(*c.cert)));
    const DiscoverResult r = Run(c.tweak);
    // Each case must yield a recommendation, so both reports speak about a certificate.
    ASSERT_TRUE(r.Recommended) << r;
    for (const i18n::Lang& lang : {kEnglish, kSpanish}) {
      SCOPED_TRACE(lang.code);
      // The wizard's Summarize, without a mode, so the next steps of the wizard are searched too.
      // The JSON is built from the sanitized result, as the report writer does.
      const Summary s = Summarize(lang, false, r);
      const std::string both = TextReport(lang, kVersion, At(), s, r) + "\n" +
                               reportJSON(lang, kVersion, At(), s, sanitize(lang, r, s));
      // Matches any double-dash word, so "--pin-sha256" or "--ca-file" would fail the case just as
      // an unknown option would.
      const std::regex option("--[A-Za-z][A-Za-z0-9-]*");
      for (auto it = std::sregex_iterator(both.begin(), both.end(), option);
           it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(ours.contains(it->str())) << it->str() << " in\n" << both;
      }
    }
  }
}

// The engine that decided, and what the other one would have said, in
// both reports: each way the system's engine (here a chosen verdict) can
// part from OpenSSL, with its effect on the stage and the causes.
TEST_F(CertReportTest, EnginesThatDisagreeAreNamedInPlainWords) {
  using platform::ChainReason;
  using platform::ChainTrust;
  using platform::ChainVerdict;
  const CertKey chainless = PublishedLeaf(*inter_);
  const CertKey good = testsupport::LeafFor(*root_, kHost);
  const CertKey privy = testsupport::LeafFor(*private_, kHost);
  // system is the verdict that SystemChain returns. stage is the expected status of Stages[2].
  // disagreement is the expected engineDisagreement code. engine and words are the lines the text
  // report must show, English first.
  struct Case {
    const char* name;
    const CertKey* cert;
    ChainVerdict system;
    std::string stage, disagreement;
    std::vector<std::string> problems;
    std::string engine[2], words[2];  // English, Spanish
  } cases[] = {
      {"completed from the intermediate store",
       &chainless,
       {ChainTrust::kTrusted, ChainReason::kNone, true, 0},
       "passed",
       "windows_completed_chain",
       {},
       {"Trust checked by: Windows (as the browser and the SAP client check it)",
        "Confianza comprobada por: Windows (como la comprueban el navegador y el cliente de SAP)"},
       {"Windows trusts this certificate because it completed the chain with an intermediate "
        "certificate that the server does not send (found on this computer or downloaded); "
        "OpenSSL, with what the server sends, does not. Other computers may refuse it: ask IT to "
        "install the full certificate chain on the server.",
        "Windows confía en este certificado porque completó la cadena con un certificado "
        "intermedio que el servidor no envía (encontrado en esta computadora o descargado); "
        "OpenSSL, con lo que envía el servidor, no confía. Otras computadoras pueden rechazarlo: "
        "pide a TI que instale la cadena de certificados completa en el servidor."}},
      {"a root of the organization",
       &privy,
       {ChainTrust::kTrusted, ChainReason::kNone, false, 0},
       "passed",
       "windows_trusted",
       {},
       {"Trust checked by: Windows (as the browser and the SAP client check it)",
        "Confianza comprobada por: Windows (como la comprueban el navegador y el cliente de SAP)"},
       {"Windows trusts this certificate; OpenSSL, with this computer's trusted root "
        "certificates alone, does not (Windows also applies your organization's settings).",
        "Windows confía en este certificado; OpenSSL, solo con los certificados raíz de confianza "
        "de esta computadora, no confía (Windows aplica también la configuración de tu "
        "organización)."}},
      {"a distrusted root",
       &good,
       {ChainTrust::kUntrusted, ChainReason::kDistrusted, false, 0x800B0111},
       "not_verified",
       "windows_distrusted",
       {"distrusted"},
       {"Trust checked by: Windows (as the browser and the SAP client check it)",
        "Confianza comprobada por: Windows (como la comprueban el navegador y el cliente de SAP)"},
       {"Windows refuses this certificate: it or one of its authorities is in this computer's "
        "Untrusted Certificates store. OpenSSL, with the trusted root certificates alone, would "
        "accept it.",
        "Windows rechaza este certificado: él o una de sus autoridades está en el almacén de "
        "certificados no confiables de esta computadora. OpenSSL, solo con los certificados raíz "
        "de confianza, lo aceptaría."}},
      {"refused for another reason",
       &good,
       {ChainTrust::kUntrusted, ChainReason::kWrongUsage, false, 0x800B0110},
       "not_verified",
       "windows_rejected",
       {"untrusted_issuer"},
       {"Trust checked by: Windows (as the browser and the SAP client check it)",
        "Confianza comprobada por: Windows (como la comprueban el navegador y el cliente de SAP)"},
       {"Windows refuses this certificate, although OpenSSL with this computer's trusted root "
        "certificates accepts it: ask IT to check the certificate on the server.",
        "Windows rechaza este certificado, aunque OpenSSL con los certificados raíz de confianza "
        "de esta computadora lo acepta: pide a TI que revise el certificado del servidor."}},
      {"no engine of the system's own",
       &chainless,
       {},
       "not_verified",
       "",
       {"incomplete_chain"},
       {"Trust checked by: OpenSSL, with this computer's trusted root certificates",
        "Confianza comprobada por: OpenSSL, con los certificados raíz de confianza de esta "
        "computadora"},
       {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sls_.clear();
    ServeSL(50000, ServerOptions::Https(Tls(*c.cert)));
    // The lambda captures c by reference; this is sound because Discover finishes before the loop
    // moves on.
    const DiscoverResult r = Run([&](sapb1::DiscoverConfig& cfg) {
      cfg.SystemChain = [&](const std::vector<std::string>&, std::string_view,
                            std::optional<net::Clock::time_point>) { return c.system; };
    });
    ASSERT_TRUE(r.Ports[0].Cert) << r;
    const sapb1::CertInfo& cert = *r.Ports[0].Cert;
    // The verdict decides the stage: trusted verdicts pass, and refused ones turn it into
    // "not_verified".
    EXPECT_EQ(r.Stages[2].Status, c.stage) << r;
    EXPECT_EQ(cert.Problems, c.problems);
    const auto json = nlohmann::ordered_json(cert);
    // Only a verdict whose trust is kUnavailable leaves OpenSSL as the engine; any other verdict
    // names Windows.
    EXPECT_EQ(json["trustEngine"],
              c.system.trust == platform::ChainTrust::kUnavailable ? "openssl" : "windows");
    // engineDisagreement is present in the JSON only when the case expects a code; value() with ""
    // also checks the missing case.
    EXPECT_EQ(json.contains("engineDisagreement"), !c.disagreement.empty());
    EXPECT_EQ(json.value("engineDisagreement", ""), c.disagreement);

    int i = 0;
    for (const i18n::Lang& lang : {kEnglish, kSpanish}) {
      SCOPED_TRACE(lang.code);
      const Summary s = Summarize(lang, false, r, Mode::kText);
      const std::string text = Render(lang, r);
      // The engine line is indented without a bullet. The disagreement sentence is a bullet and is
      // checked only when the case has one.
      EXPECT_NE(text.find("\n  " + c.engine[i] + "\n"), std::string::npos) << text;
      if (!c.words[i].empty()) {
        EXPECT_NE(text.find("\n  - " + c.words[i] + "\n"), std::string::npos) << text;
      }
      // An empty string means the JSON report of this run conforms to the report schema.
      EXPECT_EQ(test::SchemaViolations(reportJSON(lang, kVersion, At(), s, sanitize(lang, r, s))),
                "");
      ++i;
    }
  }
}

#ifdef _WIN32
// The server sends only its leaf; the root is in the ROOT store of this
// test's Wine prefix and the intermediate in its CA store: Windows' engine
// completes the chain, OpenSSL cannot, and the report says both.
TEST_F(CertReportTest, WindowsCompletesTheChainFromItsIntermediateStore) {
  // An intermediate of its own: the store keeps showing a certificate to a
  // process that has read it, even once removed.
  const CertKey inter = testsupport::MakeIntermediate(*root_, "tqr Stored Issuing CA");
  // The leaf is served alone; only the intermediate store can supply the certificate between it
  // and root_.
  const CertKey leaf = testsupport::LeafFor(inter, kHost);
  // Adds the intermediate to the system's intermediate store for this object's lifetime only.
  testsupport::ScopedStoreCertificates stored(testsupport::SystemStore::kIntermediate,
                                              {inter.CertDer()});
  ServeSL(50000, ServerOptions::Https(Tls(leaf)));
  const DiscoverResult r = Run();
  ASSERT_TRUE(r.Ports[0].Cert) << r;
  const sapb1::CertInfo& cert = *r.Ports[0].Cert;
  // Windows' engine decides here, so the login trusts the certificate even though OpenSSL alone
  // could not build the chain.
  EXPECT_TRUE(cert.SystemTrusted);
  EXPECT_TRUE(cert.TrustedForLogin);
  EXPECT_EQ(cert.TrustEngine, "windows");
  EXPECT_EQ(cert.EngineDisagreement, "windows_completed_chain");
  EXPECT_EQ(cert.Problems, std::vector<std::string>{});
  EXPECT_EQ(r.Stages[2].Status, "passed") << r;
  const std::string text = Render(kEnglish, r);
  EXPECT_NE(text.find("\n  - Windows trusts this certificate because it completed the chain"),
            std::string::npos)
      << text;
  // With the chain completed, the report must not advise installing an authority's certificate on
  // this computer.
  EXPECT_EQ(text.find("install that authority's certificate"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace tqr::report
